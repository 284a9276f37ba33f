# Gallery API client, request service and records, on the recording fake transport.
set(NUBILO_GALLERY_TEST_ENV
  VAELSTOR_GALLERY_URL=http://gallery.test/
  VAELSTOR_RELOCATION_URL=http://relocation.test
  VAELSTOR_COOKIE_DOMAIN=.gallery.test)

nubilo_gtest(gallery_records_test LABEL lib
  SOURCES galleryjson_test.cpp
  LIBS vaelstor)

nubilo_gtest(gallery_operations_test LABEL lib
  SOURCES galleryoperations_test.cpp gallerytestsupport.h
  LIBS vaelstor_testsupport
  ENVIRONMENT ${NUBILO_GALLERY_TEST_ENV})

nubilo_gtest(gallery_httpservice_test LABEL lib
  SOURCES httpservice_test.cpp httpservice_threads_test.cpp gallerytestsupport.h
  LIBS vaelstor_testsupport
  ENVIRONMENT ${NUBILO_GALLERY_TEST_ENV})
