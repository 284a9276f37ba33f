# The gallery API client: public handle, request service, thumbnails and the
# records' JSON forms. (The transfer engine lists its own files in transfer.cmake.)
target_sources(vaelstor PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/../qlgallery.h
  ${CMAKE_CURRENT_LIST_DIR}/../qlgallery.cpp
  ${CMAKE_CURRENT_LIST_DIR}/qlgalleryprivate.h
  ${CMAKE_CURRENT_LIST_DIR}/qlgalleryprivate.cpp
  ${CMAKE_CURRENT_LIST_DIR}/qlgallerytransfer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/httpservice.h
  ${CMAKE_CURRENT_LIST_DIR}/httpservice.cpp
  ${CMAKE_CURRENT_LIST_DIR}/httpservicecore.h
  ${CMAKE_CURRENT_LIST_DIR}/httpservicecore.cpp
  ${CMAKE_CURRENT_LIST_DIR}/thumbdownloader.h
  ${CMAKE_CURRENT_LIST_DIR}/thumbdownloader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/flatset64.h
  ${CMAKE_CURRENT_LIST_DIR}/flatset64.cpp
  ${CMAKE_CURRENT_LIST_DIR}/listingwalk.h
  ${CMAKE_CURRENT_LIST_DIR}/listingwalk.cpp
  ${CMAKE_CURRENT_LIST_DIR}/galleryjson.h
  ${CMAKE_CURRENT_LIST_DIR}/galleryjson.cpp
  ${CMAKE_CURRENT_LIST_DIR}/logredact.h
  ${CMAKE_CURRENT_LIST_DIR}/logredact.cpp
  ${CMAKE_CURRENT_LIST_DIR}/weburl.h
  ${CMAKE_CURRENT_LIST_DIR}/weburl.cpp
)
