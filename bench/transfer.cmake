# Upload and download throughput of the transfer engine against the local service,
# with curl over the same block URLs beside it.
# Run: cmake --build build --target bench_transfer
add_executable(nubilo_bench_transfer
  ${CMAKE_CURRENT_LIST_DIR}/transferbench.cpp
  ${CMAKE_SOURCE_DIR}/tests/e2e/gallery/gallerysession.cpp)
target_include_directories(nubilo_bench_transfer PRIVATE ${CMAKE_SOURCE_DIR}/tests/e2e/gallery)
target_link_libraries(nubilo_bench_transfer PRIVATE vaelstor nubilo_network Qt5::Core PkgConfig::CPPHTTPLIB
  Threads::Threads)
add_custom_target(bench_transfer
  COMMAND nubilo_bench_transfer $<TARGET_FILE:vaelstor-localservice>
  DEPENDS nubilo_bench_transfer vaelstor-localservice
  USES_TERMINAL
  COMMENT "Uploading and downloading 100 x 3 MiB and 4 x 64 MiB through HttpLayer, curl beside")
