# The transfer list page at 10,000 and 100,000 rows, offscreen, with a scripted engine:
# time per engine result, their ratio and memory per row.
# Run: cmake --build build --target bench_transferlist
add_executable(nubilo_bench_transferlist ${CMAKE_CURRENT_LIST_DIR}/transferlistbench.cpp)
target_link_libraries(nubilo_bench_transferlist PRIVATE nubilo_ui nubilo_resources)
add_custom_target(bench_transferlist
  COMMAND nubilo_bench_transferlist
  DEPENDS nubilo_bench_transferlist
  USES_TERMINAL
  COMMENT "Transfer list at 10,000 and 100,000 rows: time per result, ratio, bytes per row")
