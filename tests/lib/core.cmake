# The recording fake transport table that every library test uses.
add_library(vaelstor_testsupport STATIC
  fakemethods.h
  fakemethods.cpp
  fakeurl.cpp
)
target_include_directories(vaelstor_testsupport PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(vaelstor_testsupport PUBLIC vaelstor Threads::Threads)

nubilo_gtest(lib_crypto_test LABEL lib SOURCES crypto_test.cpp LIBS vaelstor)
nubilo_gtest(lib_encoding_test LABEL lib SOURCES encoding_test.cpp LIBS vaelstor)
nubilo_gtest(lib_json_test LABEL lib SOURCES json_test.cpp LIBS vaelstor)
nubilo_gtest(lib_galleryprotection_test LABEL lib SOURCES galleryprotection_test.cpp LIBS vaelstor)
nubilo_gtest(lib_privatedir_test LABEL lib SOURCES privatedir_test.cpp LIBS vaelstor)
nubilo_gtest(lib_fakemethods_test LABEL lib SOURCES fakemethods_test.cpp LIBS vaelstor_testsupport)

# The log is set up once per process from its environment: each state gets a
# process of its own, with a temporary folder of its own.
file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/log_on_tmp ${CMAKE_CURRENT_BINARY_DIR}/log_off_tmp)
nubilo_gtest(lib_log_test LABEL lib SOURCES log_test.cpp logcapture.h LIBS vaelstor
  ENVIRONMENT libvaelstor_debug=0 TMPDIR=${CMAKE_CURRENT_BINARY_DIR}/log_on_tmp)
nubilo_gtest(lib_log_off_test LABEL lib SOURCES log_off_test.cpp logcapture.h LIBS vaelstor
  ENVIRONMENT TMPDIR=${CMAKE_CURRENT_BINARY_DIR}/log_off_tmp)
set_tests_properties(lib_log_off_test PROPERTIES ENVIRONMENT_MODIFICATION "libvaelstor_debug=unset:")
nubilo_gtest(lib_bufferpool_test LABEL lib SOURCES bufferpool_test.cpp LIBS vaelstor)
