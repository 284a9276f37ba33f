# The update check and the usage statistics against the local stand-in service.
nubilo_qtest(updatestats_e2e LABEL e2e
  SOURCES traymisc/tst_updatestats_e2e.cpp
  LIBS nubilo_ui
  ENVIRONMENT ${NUBILO_LOCALSERVICE_ENVIRONMENT})
set_tests_properties(updatestats_e2e PROPERTIES FIXTURES_REQUIRED localservice)
