# The Qt transport behind the library's Methods table, the cookie jar and the
# simple downloader. QtCore and QtNetwork only, so headless tests and tools
# link it without widgets. It needs the library's transport records (a
# header), not the library itself.
add_library(nubilo_network STATIC
  ${CMAKE_CURRENT_LIST_DIR}/bodymemory.h
  ${CMAKE_CURRENT_LIST_DIR}/bodymemory.cpp
  ${CMAKE_CURRENT_LIST_DIR}/connectioncut.h
  ${CMAKE_CURRENT_LIST_DIR}/connectioncut.cpp
  ${CMAKE_CURRENT_LIST_DIR}/contentdecoder.h
  ${CMAKE_CURRENT_LIST_DIR}/contentdecoder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cookieconversion.h
  ${CMAKE_CURRENT_LIST_DIR}/cookieconversion.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cookiejar.h
  ${CMAKE_CURRENT_LIST_DIR}/cookiejar.cpp
  ${CMAKE_CURRENT_LIST_DIR}/httplayer.h
  ${CMAKE_CURRENT_LIST_DIR}/httplayer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/httplayerrequest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/httplayerurl.cpp
  ${CMAKE_CURRENT_LIST_DIR}/logmask.h
  ${CMAKE_CURRENT_LIST_DIR}/logmask.cpp
  ${CMAKE_CURRENT_LIST_DIR}/networkthreadhold.h
  ${CMAKE_CURRENT_LIST_DIR}/networkthreadhold.cpp
  ${CMAKE_CURRENT_LIST_DIR}/connectionwatch.h
  ${CMAKE_CURRENT_LIST_DIR}/connectionwatch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/oncesentbody.h
  ${CMAKE_CURRENT_LIST_DIR}/oncesentbody.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ratecontroller.h
  ${CMAKE_CURRENT_LIST_DIR}/ratecontroller.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ratednetworkreply.h
  ${CMAKE_CURRENT_LIST_DIR}/ratednetworkreply.cpp
  ${CMAKE_CURRENT_LIST_DIR}/silentreplywatch.h
  ${CMAKE_CURRENT_LIST_DIR}/silentreplywatch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/simpledownloadjob.h
  ${CMAKE_CURRENT_LIST_DIR}/simpledownloadjob.cpp
  ${CMAKE_CURRENT_LIST_DIR}/simpledownloader.h
  ${CMAKE_CURRENT_LIST_DIR}/simpledownloader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tinychunkguard.h
  ${CMAKE_CURRENT_LIST_DIR}/tinychunkguard.cpp
)
set_target_properties(nubilo_network PROPERTIES AUTOMOC ON)
# Replies coded as gzip or deflate are inflated here, as they arrive.
find_package(ZLIB REQUIRED)
target_include_directories(nubilo_network PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_LIST_DIR})
# Qt's private network headers: NetworkThreadHold reads which thread a
# manager's requests run on, which no public call tells.
target_link_libraries(nubilo_network PUBLIC Qt5::Core Qt5::Network Threads::Threads PRIVATE ZLIB::ZLIB Qt5::NetworkPrivate)
