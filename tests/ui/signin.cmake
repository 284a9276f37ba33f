# The sign-in screens' widgets on their own (no network).
nubilo_qtest(signin_forms LABEL ui
  SOURCES tst_signinforms.cpp
  LIBS nubilo_ui)
