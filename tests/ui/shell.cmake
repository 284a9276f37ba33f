# The desktop program's shell: widget kit, main window, resources, languages,
# client identity, log, and the program started as a process.
# Under LeakSanitizer, the offscreen platform's own leaks are set aside (full
# stacks, so that the suppression sees the plugin).
set(SHELL_TEST_ENV "LSAN_OPTIONS=fast_unwind_on_malloc=0:suppressions=${CMAKE_CURRENT_SOURCE_DIR}/offscreen.supp")
nubilo_qtest(shell_widgetkit LABEL ui
  SOURCES shell_widgetkit_test.cpp
  LIBS nubilo_ui nubilo_resources
  ENVIRONMENT ${SHELL_TEST_ENV})
nubilo_qtest(shell_mainframe LABEL ui
  SOURCES shell_mainframe_test.cpp shellhelpers.h
  LIBS nubilo_ui nubilo_resources
  ENVIRONMENT ${SHELL_TEST_ENV})
nubilo_qtest(shell_resources LABEL ui
  SOURCES shell_resources_test.cpp
  LIBS nubilo_ui nubilo_resources
  ENVIRONMENT ${SHELL_TEST_ENV})
nubilo_qtest(shell_identity LABEL ui
  SOURCES shell_identity_test.cpp
  LIBS nubilo_ui
  ENVIRONMENT ${SHELL_TEST_ENV})
nubilo_qtest(shell_log LABEL ui
  SOURCES shell_log_test.cpp
  LIBS nubilo_ui nubilo_resources
  ENVIRONMENT ${SHELL_TEST_ENV})
# Its own main: it ends the application object and looks at what went with it.
nubilo_qtest(shell_teardown LABEL ui
  SOURCES shell_teardown_test.cpp
  LIBS nubilo_ui nubilo_resources
  ENVIRONMENT ${SHELL_TEST_ENV})
nubilo_qtest(shell_process LABEL ui
  SOURCES shell_process_test.cpp shimstages.h decoderprocesses.h
  LIBS Qt5::Core
  ENVIRONMENT ${SHELL_TEST_ENV})
target_compile_definitions(shell_process PRIVATE NUBILO_PROGRAM="$<TARGET_FILE:nubilo>")
add_dependencies(shell_process nubilo)
# Plays a user inside the real program for the process tests.
add_library(nubilo_pickandexit_shim SHARED pickandexit_shim.cpp)
target_link_libraries(nubilo_pickandexit_shim PRIVATE Qt5::Widgets)
find_package(ZLIB REQUIRED)
target_link_libraries(shell_process PRIVATE ZLIB::ZLIB)
target_compile_definitions(shell_process PRIVATE NUBILO_PICKANDEXIT_SHIM="$<TARGET_FILE:nubilo_pickandexit_shim>")
add_dependencies(shell_process nubilo_pickandexit_shim)
nubilo_qtest(shell_platform LABEL ui
  SOURCES shell_platform_test.cpp
  LIBS nubilo_ui
  ENVIRONMENT ${SHELL_TEST_ENV})
# Not a test: scripts/screenshots runs it on a virtual display.
add_executable(nubilo_screenshots screenshots.cpp)
target_link_libraries(nubilo_screenshots PRIVATE nubilo_ui nubilo_resources)
# The catalogues: every text of the sources translated in each language, no entry
# unfinished or empty, plural forms complete.
foreach(lang en_US zh_TW)
  add_test(NAME translations_${lang}
    COMMAND ${NUBILO_PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/check_translations.py $<TARGET_FILE:Qt5::lupdate>
            ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/ui/resources/translation/Nubilo_${lang}.ts)
  set_tests_properties(translations_${lang} PROPERTIES LABELS ui)
endforeach()
