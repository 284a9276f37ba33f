# The sign-in screens' widgets on their own (no service behind them).
nubilo_qtest(signin_forms LABEL ui
  SOURCES tst_signinforms.cpp
  LIBS nubilo_ui nubilo_resources)
nubilo_qtest(signin_captchadialog LABEL ui
  SOURCES tst_captchadialog.cpp craftedpng.h
  LIBS nubilo_ui nubilo_resources)
nubilo_qtest(signin_mainwidget LABEL ui
  SOURCES tst_mainwidget.cpp dialogwatcher.h craftedpng.h
  LIBS nubilo_ui nubilo_resources nubilo_transport_testsupport Qt5::Network)
