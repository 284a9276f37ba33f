# Gallery API client, request service and records, on the recording fake transport.
nubilo_gtest(gallery_records_test LABEL lib
  SOURCES galleryjson_test.cpp
  LIBS vaelstor)

nubilo_gtest(gallery_operations_test LABEL lib
  SOURCES galleryoperations_test.cpp gallerylifetime_test.cpp hostilereplies_test.cpp gallerytestsupport.h
  LIBS vaelstor_testsupport)

# Long listings: a million entries, what the walk holds for them. A process of
# its own with a longer time-out, for the sanitizer builds.
nubilo_gtest(gallery_listing_test LABEL lib TIMEOUT 900
  SOURCES listingwalk_test.cpp gallerytestsupport.h
  LIBS vaelstor_testsupport)

nubilo_gtest(gallery_httpservice_test LABEL lib
  SOURCES httpservice_test.cpp httpservice_threads_test.cpp httpservice_session_test.cpp gallerytestsupport.h
  LIBS vaelstor_testsupport)

# With the library log on (a process of its own: the log is set up once).
file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/gallery_log_tmp)
nubilo_gtest(gallery_log_test LABEL lib
  SOURCES gallerylog_test.cpp gallerytestsupport.h logcapture.h
  LIBS vaelstor_testsupport
  ENVIRONMENT libvaelstor_debug=0 TMPDIR=${CMAKE_CURRENT_BINARY_DIR}/gallery_log_tmp)
