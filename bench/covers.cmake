# The download page's covers over repeated visits: cover requests, CPU and time.
# Run: cmake --build build --target bench_covers
if(TARGET nubilo_transport_testsupport)
  add_executable(nubilo_bench_covers ${CMAKE_CURRENT_LIST_DIR}/coversbench.cpp)
  target_link_libraries(nubilo_bench_covers PRIVATE nubilo_ui nubilo_resources nubilo_transport_testsupport)
  add_custom_target(bench_covers
    COMMAND nubilo_bench_covers
    DEPENDS nubilo_bench_covers
    USES_TERMINAL
    COMMENT "Download page covers over five visits: cover requests, CPU, time")
endif()
