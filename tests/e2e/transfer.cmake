# The transfer engine end to end: the gallery's queues and workers over the Qt
# transport, against a local service of its own so that its fault rules touch
# no other test.
set(NUBILO_TRANSFER_SERVICE_DIR "${CMAKE_CURRENT_BINARY_DIR}/transfer-service")
add_test(NAME transfer_service_start
  COMMAND ${CMAKE_COMMAND} -DSERVICE=$<TARGET_FILE:vaelstor-localservice> -DDIR=${NUBILO_TRANSFER_SERVICE_DIR}
          -DPASSWORD=vaelstor-demo -DCODE=123456 -P ${CMAKE_CURRENT_SOURCE_DIR}/localservice_fixture.cmake)
set_tests_properties(transfer_service_start PROPERTIES FIXTURES_SETUP transferservice LABELS e2e TIMEOUT 180)
add_test(NAME transfer_service_stop
  COMMAND vaelstor-localservice --stop --port-file ${NUBILO_TRANSFER_SERVICE_DIR}/port)
set_tests_properties(transfer_service_stop PROPERTIES FIXTURES_CLEANUP transferservice LABELS e2e TIMEOUT 60)

nubilo_gtest(transfer_e2e LABEL e2e TIMEOUT 900
  SOURCES transfer/transfer_e2e_test.cpp
  LIBS gallery_e2e_support Qt5::Gui
  ENVIRONMENT "NUBILO_TRANSFER_SERVICE_ENV_FILE=${NUBILO_TRANSFER_SERVICE_DIR}/env"
              "NUBILO_LOCALSERVICE_DEMO_PASSWORD=vaelstor-demo")
set_tests_properties(transfer_e2e PROPERTIES FIXTURES_REQUIRED transferservice)

# The same with the library log on, written below the build tree.
nubilo_gtest(transfer_log_e2e LABEL e2e TIMEOUT 300
  SOURCES transfer/transferlog_e2e_test.cpp
  LIBS gallery_e2e_support
  ENVIRONMENT "NUBILO_TRANSFER_SERVICE_ENV_FILE=${NUBILO_TRANSFER_SERVICE_DIR}/env"
              "NUBILO_LOCALSERVICE_DEMO_PASSWORD=vaelstor-demo"
              libvaelstor_debug=1 "TMPDIR=${CMAKE_CURRENT_BINARY_DIR}/transfer_log_tmp")
set_tests_properties(transfer_log_e2e PROPERTIES FIXTURES_REQUIRED transferservice)
file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/transfer_log_tmp)
