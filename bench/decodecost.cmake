# Decoding in decoder processes against decoding in the program's own process:
# 20 covers two at a time and 20 upload previews one at a time; wall time and CPU.
# Run: cmake --build build --target bench_decodecost
add_executable(nubilo_bench_decodecost ${CMAKE_CURRENT_LIST_DIR}/decodecostbench.cpp)
target_link_libraries(nubilo_bench_decodecost PRIVATE nubilo_ui)
add_custom_target(bench_decodecost
  COMMAND nubilo_bench_decodecost
  DEPENDS nubilo_bench_decodecost
  USES_TERMINAL
  COMMENT "Covers and previews decoded in decoder processes against in the program's own: wall time and CPU")
