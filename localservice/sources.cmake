# The local stand-in service: a core library (so tests can call its crypto
# and codecs) and the executable around it. It shares no code with libvaelstor.
find_package(PkgConfig REQUIRED)
pkg_check_modules(CPPHTTPLIB REQUIRED IMPORTED_TARGET GLOBAL cpp-httplib)
find_package(JPEG REQUIRED)
find_package(ZLIB REQUIRED)

add_library(localservice_core STATIC
  accountstore.cpp accountstore.h
  captchaimage.cpp captchaimage.h
  demodata.cpp demodata.h
  exchange.h
  exifbuilder.cpp exifbuilder.h
  faultrules.cpp faultrules.h
  gallerycodec.cpp gallerycodec.h
  gallerygate.cpp gallerygate.h
  galleryservice.cpp galleryservice.h
  httpforms.cpp httpforms.h
  imagecodec.cpp imagecodec.h
  journal.cpp journal.h
  localserver.cpp localserver.h
  loosesizes.cpp loosesizes.h
  pagingstyles.cpp pagingstyles.h
  photolibrary.cpp photolibrary.h
  servicecrypto.cpp servicecrypto.h
  sessionstore.cpp sessionstore.h
  signinservice.cpp signinservice.h
  transferservice.cpp transferservice.h
  updatehost.cpp updatehost.h
)
target_include_directories(localservice_core PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(localservice_core PUBLIC
  PkgConfig::CPPHTTPLIB OpenSSL::Crypto nlohmann_json::nlohmann_json JPEG::JPEG ZLIB::ZLIB Threads::Threads)

add_executable(vaelstor-localservice main.cpp)
target_link_libraries(vaelstor-localservice PRIVATE localservice_core)
