# The transfer list page on its own: rows, states, totals, bulk actions, the
# hand-over limit, row painting and the control bar (no engine behind it).
nubilo_qtest(transferlist_page LABEL ui
  SOURCES tst_transferlist.cpp dialogwatcher.h
  LIBS nubilo_ui nubilo_resources
  # The offscreen platform's own leaks are set aside under LeakSanitizer.
  ENVIRONMENT "LSAN_OPTIONS=fast_unwind_on_malloc=0:suppressions=${CMAKE_CURRENT_SOURCE_DIR}/offscreen.supp")

# The download stream's temporary files on real folders, with a second process.
nubilo_qtest(transferlist_downloadstream LABEL ui
  SOURCES tst_downloadstream.cpp
  LIBS nubilo_ui)
