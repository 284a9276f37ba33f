# The transfer engine: EXIF reader, results, worker manager and the two workers.
target_sources(vaelstor PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/exifreader.h
  ${CMAKE_CURRENT_LIST_DIR}/exifreader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/exifjsoninfo.h
  ${CMAKE_CURRENT_LIST_DIR}/exifjsoninfo.cpp
  ${CMAKE_CURRENT_LIST_DIR}/finishresult.h
  ${CMAKE_CURRENT_LIST_DIR}/transferresults.h
  ${CMAKE_CURRENT_LIST_DIR}/transferresults.cpp
  ${CMAKE_CURRENT_LIST_DIR}/abstractworkermanager.h
  ${CMAKE_CURRENT_LIST_DIR}/transfermanagers.h
  ${CMAKE_CURRENT_LIST_DIR}/workerframe.h
  ${CMAKE_CURRENT_LIST_DIR}/workerframe.cpp
  ${CMAKE_CURRENT_LIST_DIR}/blocktempdir.h
  ${CMAKE_CURRENT_LIST_DIR}/blocktempdir.cpp
  ${CMAKE_CURRENT_LIST_DIR}/imageuploadworker.h
  ${CMAKE_CURRENT_LIST_DIR}/imageuploadworker.cpp
  ${CMAKE_CURRENT_LIST_DIR}/imageuploadworkerio.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kernelcopytarget.h
  ${CMAKE_CURRENT_LIST_DIR}/downloadblocklist.h
  ${CMAKE_CURRENT_LIST_DIR}/downloadblocklist.cpp
  ${CMAKE_CURRENT_LIST_DIR}/imagedownloadworker.h
  ${CMAKE_CURRENT_LIST_DIR}/imagedownloadworker.cpp
)

# The block checksum (CRC-32) comes from zlib, which computes it many times
# faster than a byte-at-a-time table.
find_package(ZLIB REQUIRED)
target_link_libraries(vaelstor PUBLIC ZLIB::ZLIB)
