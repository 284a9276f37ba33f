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
