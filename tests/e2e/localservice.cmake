# The local stand-in service as a CTest fixture, and its own tests.
#
# Other end-to-end tests use the running service with
#   set_tests_properties(<test> PROPERTIES FIXTURES_REQUIRED localservice
#                        ENVIRONMENT "${NUBILO_LOCALSERVICE_ENVIRONMENT}")
# which hands them NUBILO_LOCALSERVICE_PORT_FILE (a file holding the port),
# NUBILO_LOCALSERVICE_ENV_FILE (the program's endpoint variables, one
# NAME=value per line), NUBILO_LOCALSERVICE_JOURNAL (the request journal),
# NUBILO_LOCALSERVICE_DEMO_PASSWORD and NUBILO_LOCALSERVICE_DEMO_CODE.
set(NUBILO_LOCALSERVICE_DIR "${CMAKE_CURRENT_BINARY_DIR}/localservice-fixture")
set(NUBILO_LOCALSERVICE_PORT_FILE "${NUBILO_LOCALSERVICE_DIR}/port")
set(NUBILO_LOCALSERVICE_ENVIRONMENT
  "NUBILO_LOCALSERVICE_PORT_FILE=${NUBILO_LOCALSERVICE_PORT_FILE}"
  "NUBILO_LOCALSERVICE_ENV_FILE=${NUBILO_LOCALSERVICE_DIR}/env"
  "NUBILO_LOCALSERVICE_JOURNAL=${NUBILO_LOCALSERVICE_DIR}/journal.jsonl"
  "NUBILO_LOCALSERVICE_DEMO_PASSWORD=vaelstor-demo"
  "NUBILO_LOCALSERVICE_DEMO_CODE=123456")

add_test(NAME localservice_start
  COMMAND ${CMAKE_COMMAND} -DSERVICE=$<TARGET_FILE:vaelstor-localservice> -DDIR=${NUBILO_LOCALSERVICE_DIR}
          -DPASSWORD=vaelstor-demo -DCODE=123456 -P ${CMAKE_CURRENT_SOURCE_DIR}/localservice_fixture.cmake)
set_tests_properties(localservice_start PROPERTIES FIXTURES_SETUP localservice LABELS e2e TIMEOUT 180)
add_test(NAME localservice_stop
  COMMAND vaelstor-localservice --stop --port-file ${NUBILO_LOCALSERVICE_PORT_FILE})
set_tests_properties(localservice_stop PROPERTIES FIXTURES_CLEANUP localservice LABELS e2e TIMEOUT 60)

nubilo_gtest(localservice_e2e LABEL e2e
  SOURCES localservice/wireclient.cpp localservice/signinwalker.cpp
          localservice/localservice_e2e_test.cpp localservice/localservice_gallery_test.cpp
  LIBS OpenSSL::Crypto PkgConfig::CPPHTTPLIB nlohmann_json::nlohmann_json
  ENVIRONMENT ${NUBILO_LOCALSERVICE_ENVIRONMENT})
set_tests_properties(localservice_e2e PROPERTIES FIXTURES_REQUIRED localservice)

# The service's own codecs against published vectors, and its fault rules.
nubilo_gtest(localservice_core_test LABEL e2e
  SOURCES localservice/localservice_core_test.cpp
  LIBS localservice_core)
