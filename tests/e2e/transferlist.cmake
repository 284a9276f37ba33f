# The transfer list page end to end: a demo album downloaded through the real
# gallery, transport and local service, the files checked byte for byte.
nubilo_gtest(transferlist_e2e LABEL e2e TIMEOUT 600
  SOURCES transferlist/transferlist_e2e_test.cpp
  LIBS gallery_e2e_support nubilo_ui nubilo_resources
  ENVIRONMENT ${NUBILO_LOCALSERVICE_ENVIRONMENT} "QT_QPA_PLATFORM=offscreen"
              "LSAN_OPTIONS=fast_unwind_on_malloc=0:suppressions=${CMAKE_SOURCE_DIR}/tests/ui/offscreen.supp")
set_tests_properties(transferlist_e2e PROPERTIES FIXTURES_REQUIRED localservice)
