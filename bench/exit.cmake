# Exit while covers, a captcha and the upload preview are decoding, on a busy
# machine: time from Exit to the end of the process.
# Run: cmake --build build --target bench_exit
if(TARGET nubilo_transport_testsupport)
  find_package(ZLIB REQUIRED)
  add_executable(nubilo_bench_exit ${CMAKE_CURRENT_LIST_DIR}/exitbench.cpp)
  target_link_libraries(nubilo_bench_exit PRIVATE nubilo_ui nubilo_resources nubilo_transport_testsupport ZLIB::ZLIB)
  add_custom_target(bench_exit
    COMMAND nubilo_bench_exit
    DEPENDS nubilo_bench_exit
    USES_TERMINAL
    COMMENT "Exit during cover, captcha and preview decodes on a busy machine: time until the process ends")
endif()
