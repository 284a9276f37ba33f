# The gallery client end to end: real Qt transport, passport sign-in, local service.
add_library(gallery_e2e_support STATIC gallery/gallerysession.h gallery/gallerysession.cpp)
target_include_directories(gallery_e2e_support PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/gallery)
target_link_libraries(gallery_e2e_support PUBLIC vaelstor nubilo_network Qt5::Core PkgConfig::CPPHTTPLIB)

nubilo_gtest(gallery_e2e LABEL e2e
  SOURCES gallery/gallery_e2e_test.cpp
  LIBS gallery_e2e_support
  ENVIRONMENT ${NUBILO_LOCALSERVICE_ENVIRONMENT})
set_tests_properties(gallery_e2e PROPERTIES FIXTURES_REQUIRED localservice)
