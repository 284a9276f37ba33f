# The transfer list page on its own: rows, states, totals, bulk actions, the
# hand-over limit, row painting and the control bar (no engine behind it).
nubilo_qtest(transferlist_page LABEL ui
  SOURCES tst_transferlist.cpp dialogwatcher.h
  LIBS nubilo_ui nubilo_resources)
