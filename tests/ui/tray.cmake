# The tray, the close button and the ends of a session; the update check with its
# installer, and the usage statistics, both against a small server on 127.0.0.1.
set(TRAY_TEST_ENV "LSAN_OPTIONS=fast_unwind_on_malloc=0:suppressions=${CMAKE_CURRENT_SOURCE_DIR}/offscreen.supp")
nubilo_qtest(tray LABEL ui
  SOURCES tst_tray.cpp shellhelpers.h
  LIBS nubilo_ui nubilo_resources
  ENVIRONMENT ${TRAY_TEST_ENV})
nubilo_qtest(updater LABEL ui
  SOURCES tst_updater.cpp shellhelpers.h
  LIBS nubilo_ui nubilo_resources nubilo_transport_testsupport
  ENVIRONMENT ${TRAY_TEST_ENV})
nubilo_qtest(runtimeinfo LABEL ui
  SOURCES tst_runtimeinfo.cpp
  LIBS nubilo_ui nubilo_transport_testsupport
  ENVIRONMENT ${TRAY_TEST_ENV})
# The main window closed in ways of the desktop's own: the session save, another
# X client destroying it, a second request while a question is open.
find_package(PkgConfig REQUIRED)
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb)
nubilo_qtest(closingwindow LABEL ui VIRTUAL_DISPLAY
  SOURCES tst_closingwindow.cpp otherclient.h shellhelpers.h
  LIBS nubilo_ui nubilo_resources PkgConfig::XCB
  ENVIRONMENT ${TRAY_TEST_ENV})
# Every question of the main window stays above it, one at a time: on the
# offscreen platform, and on a virtual X display for what a window manager reads.
foreach(display IN ITEMS offscreen onscreen)
  set(on_display "")
  if(display STREQUAL "onscreen")
    set(on_display VIRTUAL_DISPLAY)
  endif()
  nubilo_qtest(questions_${display} LABEL ui ${on_display}
    SOURCES tst_questions.cpp otherclient.h shellhelpers.h
    LIBS nubilo_ui nubilo_resources nubilo_transport_testsupport PkgConfig::XCB
    ENVIRONMENT ${TRAY_TEST_ENV})
endforeach()
