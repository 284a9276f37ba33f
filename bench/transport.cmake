# Throughput of the Qt transport against curl: one large local download, then
# 64 transfer blocks one after another.
# Run: cmake --build build --target bench_transport
find_package(PkgConfig REQUIRED)
pkg_check_modules(NUBILO_BENCH_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)

add_executable(nubilo_bench_transport ${CMAKE_CURRENT_LIST_DIR}/transportbench.cpp)
target_link_libraries(nubilo_bench_transport PRIVATE nubilo_network PkgConfig::NUBILO_BENCH_HTTPLIB Threads::Threads)
add_custom_target(bench_transport
  COMMAND nubilo_bench_transport
  DEPENDS nubilo_bench_transport
  USES_TERMINAL
  COMMENT "Downloading 256 MiB and 64 x 4 MiB through HttpLayer and with curl")
