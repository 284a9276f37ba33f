# The sign-in handle over the Qt transport against the local service, along the
# sign-in path of each demo account.
nubilo_gtest(passport_e2e LABEL e2e
  SOURCES passport/passport_e2e_test.cpp
  LIBS vaelstor nubilo_network Qt5::Core Qt5::Network
  ENVIRONMENT ${NUBILO_LOCALSERVICE_ENVIRONMENT})
set_tests_properties(passport_e2e PROPERTIES FIXTURES_REQUIRED localservice)
