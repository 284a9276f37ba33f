# The recording fake transport table that every library test uses.
add_library(vaelstor_testsupport STATIC
  fakemethods.h
  fakemethods.cpp
)
target_include_directories(vaelstor_testsupport PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(vaelstor_testsupport PUBLIC vaelstor Threads::Threads)
