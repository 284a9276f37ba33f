# The download and upload pages against the local service.
nubilo_qtest(albumpages_e2e LABEL e2e
  SOURCES albumpages/tst_albumpages_e2e.cpp
  LIBS nubilo_ui nubilo_resources gallery_e2e_support
  ENVIRONMENT ${NUBILO_LOCALSERVICE_ENVIRONMENT})
set_tests_properties(albumpages_e2e PROPERTIES FIXTURES_REQUIRED localservice)
