# The upload page's preview of 16-bit, greyscale and 1-bit PNGs beside a JPEG's:
# GUI thread held, longest the window went unserved, time until shown, peak
# memory; and a page destroyed while a large picture is still being read.
# Run: cmake --build build --target bench_preview  (nubilo_bench_preview --whole adds the whole reads)
find_package(ZLIB REQUIRED)
add_executable(nubilo_bench_preview ${CMAKE_CURRENT_LIST_DIR}/previewbench.cpp)
target_link_libraries(nubilo_bench_preview PRIVATE nubilo_ui nubilo_resources ZLIB::ZLIB)
add_custom_target(bench_preview
  COMMAND nubilo_bench_preview
  DEPENDS nubilo_bench_preview
  USES_TERMINAL
  COMMENT "Upload preview of 16-bit, greyscale and 1-bit PNGs beside a JPEG: GUI thread held, time until shown, peak memory; a page destroyed during a decode")
