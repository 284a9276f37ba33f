# Tests of the Qt transport (label transport): the HTTP layer, the cookie
# conversions and the simple downloader against a local server on 127.0.0.1.
add_library(nubilo_transport_testsupport STATIC
  ${CMAKE_CURRENT_LIST_DIR}/testserver.h
  ${CMAKE_CURRENT_LIST_DIR}/testserver.cpp
  ${CMAKE_CURRENT_LIST_DIR}/streamingserver.h
  ${CMAKE_CURRENT_LIST_DIR}/streamingserver.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rawserver.h
  ${CMAKE_CURRENT_LIST_DIR}/rawserver.cpp
  ${CMAKE_CURRENT_LIST_DIR}/throwawaycert.h
  ${CMAKE_CURRENT_LIST_DIR}/throwawaycert.cpp
  ${CMAKE_CURRENT_LIST_DIR}/authproxy.h
  ${CMAKE_CURRENT_LIST_DIR}/authproxy.cpp
  ${CMAKE_CURRENT_LIST_DIR}/blockserver.h
  ${CMAKE_CURRENT_LIST_DIR}/blockserver.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hostileserver.h
  ${CMAKE_CURRENT_LIST_DIR}/hostileserver.cpp
  ${CMAKE_CURRENT_LIST_DIR}/continueserver.h
  ${CMAKE_CURRENT_LIST_DIR}/continueserver.cpp
  ${CMAKE_CURRENT_LIST_DIR}/loopbacksocket.h
  ${CMAKE_CURRENT_LIST_DIR}/transporttesthelpers.h
  ${CMAKE_CURRENT_LIST_DIR}/networkthreadclock.h
)
set_target_properties(nubilo_transport_testsupport PROPERTIES AUTOMOC ON)
# The server can send a body packed as gzip or deflate whatever the request
# offered, and build compression bombs.
find_package(ZLIB REQUIRED)
target_include_directories(nubilo_transport_testsupport PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(nubilo_transport_testsupport PUBLIC nubilo_network Qt5::Network OpenSSL::SSL OpenSSL::Crypto
  ZLIB::ZLIB Threads::Threads)

nubilo_qtest(transport_httplayerurl LABEL transport
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_httplayerurl.cpp
  LIBS nubilo_network)

nubilo_qtest(transport_httplayer LABEL transport
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_httplayer.cpp
  LIBS nubilo_transport_testsupport)

nubilo_qtest(transport_ratednetworkreply LABEL transport
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_ratednetworkreply.cpp
  LIBS nubilo_transport_testsupport)

nubilo_qtest(transport_contentdecoder LABEL transport
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_contentdecoder.cpp
  LIBS nubilo_transport_testsupport)

nubilo_qtest(transport_httplayerthreads LABEL transport
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_httplayerthreads.cpp
  LIBS nubilo_transport_testsupport)

nubilo_qtest(transport_cookies LABEL transport
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_cookies.cpp
  LIBS nubilo_transport_testsupport)

nubilo_qtest(transport_simpledownloader LABEL transport
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_simpledownloader.cpp
  LIBS nubilo_transport_testsupport)

nubilo_qtest(transport_simpledownloadercost LABEL transport
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_simpledownloadercost.cpp
  LIBS nubilo_transport_testsupport)

nubilo_qtest(transport_httplayerpool LABEL transport
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_httplayerpool.cpp
  LIBS nubilo_transport_testsupport)

nubilo_qtest(transport_connectionends LABEL transport
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_connectionends.cpp
  LIBS nubilo_transport_testsupport)

nubilo_qtest(transport_keptposts LABEL transport
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_keptposts.cpp
  LIBS nubilo_transport_testsupport)

nubilo_qtest(transport_keptcuts LABEL transport
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_keptcuts.cpp
  LIBS nubilo_transport_testsupport)

nubilo_qtest(transport_closealert LABEL transport
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_closealert.cpp
  LIBS nubilo_transport_testsupport)

nubilo_qtest(transport_proxycredentials LABEL transport
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_proxycredentials.cpp
  LIBS nubilo_transport_testsupport)

nubilo_qtest(transport_bodymemory LABEL transport
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_bodymemory.cpp
  LIBS nubilo_transport_testsupport)

# Its one-byte rows take Qt's thread seconds each before they are stopped.
nubilo_qtest(transport_silentreads LABEL transport TIMEOUT 900
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_silentreads.cpp
  LIBS nubilo_transport_testsupport)

nubilo_qtest(transport_postmanagers LABEL transport
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_postmanagers.cpp
  LIBS nubilo_transport_testsupport)

nubilo_qtest(transport_networkthreadhold LABEL transport
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_networkthreadhold.cpp
  LIBS nubilo_transport_testsupport)
