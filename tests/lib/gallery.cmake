# Gallery API client, request service and records, on the recording fake transport.
nubilo_gtest(gallery_records_test LABEL lib
  SOURCES galleryjson_test.cpp
  LIBS vaelstor)

nubilo_gtest(gallery_operations_test LABEL lib
  SOURCES galleryoperations_test.cpp gallerytestsupport.h
  LIBS vaelstor_testsupport)

nubilo_gtest(gallery_httpservice_test LABEL lib
  SOURCES httpservice_test.cpp httpservice_threads_test.cpp gallerytestsupport.h
  LIBS vaelstor_testsupport)
