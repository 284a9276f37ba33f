# The upload page's preview of a 16-bit PNG beside a JPEG's: GUI thread held,
# time until shown, peak memory.
# Run: cmake --build build --target bench_preview  (nubilo_bench_preview --whole adds the whole reads)
find_package(ZLIB REQUIRED)
add_executable(nubilo_bench_preview ${CMAKE_CURRENT_LIST_DIR}/previewbench.cpp)
target_link_libraries(nubilo_bench_preview PRIVATE nubilo_ui nubilo_resources ZLIB::ZLIB)
add_custom_target(bench_preview
  COMMAND nubilo_bench_preview
  DEPENDS nubilo_bench_preview
  USES_TERMINAL
  COMMENT "Upload preview of a 16-bit PNG beside a JPEG: GUI thread held, time until shown, peak memory")
