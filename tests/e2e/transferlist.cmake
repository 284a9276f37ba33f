# The transfer list page end to end: a demo album downloaded through the real
# gallery, transport and local service, the files checked byte for byte. The
# service is its own, so that the other tests' fault rules and sign-ins running
# at the same time touch nothing here, and this test's downloads nothing there.
set(NUBILO_TRANSFERLIST_SERVICE_DIR "${CMAKE_CURRENT_BINARY_DIR}/transferlist-service")
add_test(NAME transferlist_service_start
  COMMAND ${CMAKE_COMMAND} -DSERVICE=$<TARGET_FILE:vaelstor-localservice> -DDIR=${NUBILO_TRANSFERLIST_SERVICE_DIR}
          -DPASSWORD=vaelstor-demo -DCODE=123456 -P ${CMAKE_CURRENT_SOURCE_DIR}/localservice_fixture.cmake)
set_tests_properties(transferlist_service_start PROPERTIES FIXTURES_SETUP transferlistservice LABELS e2e TIMEOUT 180)
add_test(NAME transferlist_service_stop
  COMMAND vaelstor-localservice --stop --port-file ${NUBILO_TRANSFERLIST_SERVICE_DIR}/port)
set_tests_properties(transferlist_service_stop PROPERTIES FIXTURES_CLEANUP transferlistservice LABELS e2e TIMEOUT 60)

nubilo_gtest(transferlist_e2e LABEL e2e TIMEOUT 600
  SOURCES transferlist/transferlist_e2e_test.cpp
  LIBS gallery_e2e_support nubilo_ui nubilo_resources
  ENVIRONMENT "NUBILO_LOCALSERVICE_ENV_FILE=${NUBILO_TRANSFERLIST_SERVICE_DIR}/env"
              "NUBILO_LOCALSERVICE_DEMO_PASSWORD=vaelstor-demo" "QT_QPA_PLATFORM=offscreen"
              "LSAN_OPTIONS=fast_unwind_on_malloc=0:suppressions=${CMAKE_SOURCE_DIR}/tests/ui/offscreen.supp")
set_tests_properties(transferlist_e2e PROPERTIES FIXTURES_REQUIRED transferlistservice)
