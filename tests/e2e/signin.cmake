# The sign-in screens through the real transport against the local service.
nubilo_qtest(signin_flows LABEL e2e
  SOURCES signin/tst_signinflows.cpp signin/servicecontrol.h signin/servicecontrol.cpp
  LIBS nubilo_ui nubilo_resources Qt5::Network
  ENVIRONMENT ${NUBILO_LOCALSERVICE_ENVIRONMENT})
set_tests_properties(signin_flows PROPERTIES FIXTURES_REQUIRED localservice)

# The hand-over to the real main window, with the program's debug log on.
nubilo_qtest(signin_handover LABEL e2e
  SOURCES signin/tst_signinhandover.cpp signin/servicecontrol.h signin/servicecontrol.cpp
  LIBS nubilo_ui nubilo_resources Qt5::Network
  ENVIRONMENT ${NUBILO_LOCALSERVICE_ENVIRONMENT})
set_tests_properties(signin_handover PROPERTIES FIXTURES_REQUIRED localservice)

# Not a test: scripts/signin-screenshots runs it on a virtual display against the
# local service.
add_executable(nubilo_signin_screenshots signin/signinscreenshots.cpp signin/servicecontrol.h
  signin/servicecontrol.cpp)
set_target_properties(nubilo_signin_screenshots PROPERTIES AUTOMOC ON)
target_link_libraries(nubilo_signin_screenshots PRIVATE nubilo_ui nubilo_resources Qt5::Network)
