# Starts the local service for the end-to-end tests: a fresh data folder, a
# small installer file to publish, port 0, detached once it listens.
# Arguments: SERVICE (the executable), DIR (the fixture folder), PASSWORD, CODE,
# and optionally UPDATE_DOCUMENT: a file to serve as the update document (a test
# writes it, and the installer file, as it goes).
set(update_document)
if(UPDATE_DOCUMENT)
  set(update_document --update-document "${UPDATE_DOCUMENT}")
endif()
file(REMOVE_RECURSE "${DIR}")
file(MAKE_DIRECTORY "${DIR}")
string(REPEAT "installer bytes " 4096 installer)
file(WRITE "${DIR}/NubiloSetup.exe" "${installer}")
execute_process(
  COMMAND "${SERVICE}" --data "${DIR}/data" --port 0 --port-file "${DIR}/port" --env-file "${DIR}/env"
          --journal "${DIR}/journal.jsonl" --installer "${DIR}/NubiloSetup.exe" ${update_document} --time-limit 1800
          --demo-password "${PASSWORD}" --demo-code "${CODE}" --background --log "${DIR}/service.log"
  RESULT_VARIABLE result
  OUTPUT_VARIABLE output
  ERROR_VARIABLE errors
  TIMEOUT 120)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the local service did not start (${result}): ${errors}")
endif()
message(STATUS "local service on port ${output}")
