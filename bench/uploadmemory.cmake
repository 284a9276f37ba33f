# What the program holds once quiet after downloads, after sets of uploads and
# after a run of form POSTs, through the library and HttpLayer against the
# local service, over http and (through a TLS relay in a process of its own)
# https.
# Run: cmake --build build --target bench_uploadmemory
add_executable(nubilo_bench_uploadmemory
  ${CMAKE_CURRENT_LIST_DIR}/uploadmemorybench.cpp
  ${CMAKE_CURRENT_LIST_DIR}/delayrelay.h
  ${CMAKE_CURRENT_LIST_DIR}/delayrelay.cpp
  ${CMAKE_SOURCE_DIR}/tests/e2e/gallery/gallerysession.cpp)
target_include_directories(nubilo_bench_uploadmemory PRIVATE ${CMAKE_SOURCE_DIR}/tests/e2e/gallery)
target_link_libraries(nubilo_bench_uploadmemory PRIVATE vaelstor nubilo_network nubilo_transport_testsupport
  Qt5::Core PkgConfig::CPPHTTPLIB Threads::Threads)
add_custom_target(bench_uploadmemory
  COMMAND nubilo_bench_uploadmemory $<TARGET_FILE:vaelstor-localservice> http
  COMMAND nubilo_bench_uploadmemory $<TARGET_FILE:vaelstor-localservice> https
  DEPENDS nubilo_bench_uploadmemory vaelstor-localservice
  USES_TERMINAL
  COMMENT "Resident memory once quiet after downloads, upload sets and form POSTs, over http and https")
