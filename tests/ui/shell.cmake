# The desktop program's shell: widget kit, main window, resources, languages,
# client identity, log, and the program started as a process.
nubilo_qtest(shell_widgetkit LABEL ui
  SOURCES shell_widgetkit_test.cpp
  LIBS nubilo_ui nubilo_resources)
nubilo_qtest(shell_mainframe LABEL ui
  SOURCES shell_mainframe_test.cpp shellhelpers.h
  LIBS nubilo_ui nubilo_resources)
nubilo_qtest(shell_resources LABEL ui
  SOURCES shell_resources_test.cpp
  LIBS nubilo_ui nubilo_resources)
nubilo_qtest(shell_identity LABEL ui
  SOURCES shell_identity_test.cpp
  LIBS nubilo_ui)
nubilo_qtest(shell_log LABEL ui
  SOURCES shell_log_test.cpp
  LIBS nubilo_ui nubilo_resources)
# Its own main: it ends the application object and looks at what went with it.
nubilo_qtest(shell_teardown LABEL ui
  SOURCES shell_teardown_test.cpp
  LIBS nubilo_ui nubilo_resources)
nubilo_qtest(shell_process LABEL ui
  SOURCES shell_process_test.cpp
  LIBS Qt5::Core)
target_compile_definitions(shell_process PRIVATE NUBILO_PROGRAM="$<TARGET_FILE:nubilo>")
add_dependencies(shell_process nubilo)
nubilo_qtest(shell_platform LABEL ui
  SOURCES shell_platform_test.cpp
  LIBS nubilo_ui)
# Not a test: scripts/screenshots runs it on a virtual display.
add_executable(nubilo_screenshots screenshots.cpp)
target_link_libraries(nubilo_screenshots PRIVATE nubilo_ui nubilo_resources)
