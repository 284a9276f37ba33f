# The update check and the usage statistics against a local stand-in service of
# their own: the test writes the update document and the installer it serves.
set(NUBILO_UPDATE_SERVICE_DIR "${CMAKE_CURRENT_BINARY_DIR}/update-service")
add_test(NAME update_service_start
  COMMAND ${CMAKE_COMMAND} -DSERVICE=$<TARGET_FILE:vaelstor-localservice> -DDIR=${NUBILO_UPDATE_SERVICE_DIR}
          -DPASSWORD=vaelstor-demo -DCODE=123456 -DUPDATE_DOCUMENT=${NUBILO_UPDATE_SERVICE_DIR}/update.json
          -P ${CMAKE_CURRENT_SOURCE_DIR}/localservice_fixture.cmake)
set_tests_properties(update_service_start PROPERTIES FIXTURES_SETUP updateservice LABELS e2e TIMEOUT 180)
add_test(NAME update_service_stop
  COMMAND vaelstor-localservice --stop --port-file ${NUBILO_UPDATE_SERVICE_DIR}/port)
set_tests_properties(update_service_stop PROPERTIES FIXTURES_CLEANUP updateservice LABELS e2e TIMEOUT 60)
nubilo_qtest(updatestats_e2e LABEL e2e
  SOURCES traymisc/tst_updatestats_e2e.cpp
  LIBS nubilo_ui nubilo_transport_testsupport
  ENVIRONMENT "NUBILO_LOCALSERVICE_ENV_FILE=${NUBILO_UPDATE_SERVICE_DIR}/env")
set_tests_properties(updatestats_e2e PROPERTIES FIXTURES_REQUIRED updateservice)
# scripts/run keeps the local service for a program restarted with --replace.
add_test(NAME run_restart_e2e
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/traymisc/run_restart_test.sh ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
set_tests_properties(run_restart_e2e PROPERTIES LABELS e2e TIMEOUT 180)
