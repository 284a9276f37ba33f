# An album created over TLS on a kept connection whose first reply is cut
# inside its status line: what the caller is told and how many albums the
# local service made.
# Run: cmake --build build --target bench_keptcut
add_executable(nubilo_bench_keptcut
  ${CMAKE_CURRENT_LIST_DIR}/keptcutbench.cpp
  ${CMAKE_CURRENT_LIST_DIR}/delayrelay.h
  ${CMAKE_CURRENT_LIST_DIR}/delayrelay.cpp
  ${CMAKE_SOURCE_DIR}/tests/e2e/gallery/gallerysession.cpp)
target_include_directories(nubilo_bench_keptcut PRIVATE ${CMAKE_SOURCE_DIR}/tests/e2e/gallery)
target_link_libraries(nubilo_bench_keptcut PRIVATE vaelstor nubilo_network nubilo_transport_testsupport Qt5::Core
  PkgConfig::CPPHTTPLIB Threads::Threads)
add_custom_target(bench_keptcut
  COMMAND nubilo_bench_keptcut $<TARGET_FILE:vaelstor-localservice>
  DEPENDS nubilo_bench_keptcut vaelstor-localservice
  USES_TERMINAL
  COMMENT "An album created over TLS whose first reply is cut inside its status line on a kept connection")
