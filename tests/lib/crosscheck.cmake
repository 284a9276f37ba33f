# The library's gallery protection and block helpers against the local service's
# own, independent implementation of them.
nubilo_gtest(lib_service_crosscheck LABEL lib SOURCES crosscheck_test.cpp LIBS vaelstor localservice_core)
