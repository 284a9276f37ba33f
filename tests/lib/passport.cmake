# Tests of the account sign-in, on the recording fake transport.
add_library(passport_testharness STATIC passportharness.h passportharness.cpp)
target_link_libraries(passport_testharness PUBLIC vaelstor vaelstor_testsupport GTest::gtest)

nubilo_gtest(lib_passport LABEL lib
  SOURCES passport_flows_test.cpp passport_decisions_test.cpp passport_handle_test.cpp
  LIBS passport_testharness)

# A process of its own with the library log on, writing below the build tree.
nubilo_gtest(lib_passport_log LABEL lib
  SOURCES passport_log_test.cpp
  LIBS passport_testharness
  ENVIRONMENT libvaelstor_debug=1 TMPDIR=${CMAKE_CURRENT_BINARY_DIR}/passport_log_tmp)
