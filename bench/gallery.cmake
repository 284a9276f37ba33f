# Listing an album of 50,000 photos page by page through the gallery client and HttpLayer.
# Run: cmake --build build --target bench_gallery
add_executable(nubilo_bench_gallery
  ${CMAKE_CURRENT_LIST_DIR}/gallerybench.cpp
  ${CMAKE_SOURCE_DIR}/tests/e2e/gallery/gallerysession.cpp)
target_include_directories(nubilo_bench_gallery PRIVATE ${CMAKE_SOURCE_DIR}/tests/e2e/gallery)
target_link_libraries(nubilo_bench_gallery PRIVATE vaelstor nubilo_network Qt5::Core PkgConfig::CPPHTTPLIB
  Threads::Threads)
add_custom_target(bench_gallery
  COMMAND nubilo_bench_gallery $<TARGET_FILE:vaelstor-localservice> 50000
  DEPENDS nubilo_bench_gallery vaelstor-localservice
  USES_TERMINAL
  COMMENT "Listing an album of 50,000 photos page by page through HttpLayer")
