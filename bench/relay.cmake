# The program's sequences and requests in the shapes of POSTs beside GETs,
# through a relay adding 25 ms each way in front of the local service, over
# http and TLS, and through a proxy asking for Basic credentials.
# Run: cmake --build build --target bench_relay
add_executable(nubilo_bench_relay
  ${CMAKE_CURRENT_LIST_DIR}/relaybench.cpp
  ${CMAKE_CURRENT_LIST_DIR}/delayrelay.h
  ${CMAKE_CURRENT_LIST_DIR}/delayrelay.cpp
  ${CMAKE_SOURCE_DIR}/tests/e2e/gallery/gallerysession.cpp)
target_include_directories(nubilo_bench_relay PRIVATE ${CMAKE_SOURCE_DIR}/tests/e2e/gallery)
target_link_libraries(nubilo_bench_relay PRIVATE vaelstor nubilo_network nubilo_transport_testsupport Qt5::Core
  PkgConfig::CPPHTTPLIB Threads::Threads)
add_custom_target(bench_relay
  COMMAND nubilo_bench_relay $<TARGET_FILE:vaelstor-localservice> both proxy
  DEPENDS nubilo_bench_relay vaelstor-localservice
  USES_TERMINAL
  COMMENT "The program's requests through a relay adding a 50 ms round trip, over http and TLS")
