# The transfer engine: EXIF reader, results, worker manager and the two workers.
target_sources(vaelstor PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/exifreader.h
  ${CMAKE_CURRENT_LIST_DIR}/exifreader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/exifjsoninfo.h
  ${CMAKE_CURRENT_LIST_DIR}/exifjsoninfo.cpp
)
