# Pictures from outside the program: the readers and their checks
# (nubilo_pictures, QtGui alone), and the decoder process that runs them under
# limits of its own (nubilo-decoder). The program finds the decoder at
# $NUBILO_DECODER, beside its own executable, or where this build puts it.

add_library(nubilo_pictures STATIC
  pictures/boundedimage.h
  pictures/boundedimage.cpp
  pictures/decodepool.h
  pictures/decodepool.cpp
  pictures/decoderchild.h
  pictures/decoderchild.cpp
  pictures/decodeprocess.h
  pictures/decodeprocess.cpp
  pictures/decodernotes.h
  pictures/decodernotes.cpp
  pictures/decoderequest.h
  pictures/decoderequest.cpp
  pictures/jpegheader.h
  pictures/jpegheader.cpp
  pictures/pictureformat.h
  pictures/pictureformat.cpp
  pictures/previewdecoder.h
  pictures/previewdecoder.cpp
  pictures/shownpart.h
  pictures/shownpart.cpp
  pictures/wholepicture.h
  pictures/wholepicture.cpp
)
target_include_directories(nubilo_pictures PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(nubilo_pictures PUBLIC Qt5::Gui)
target_compile_definitions(nubilo_pictures PUBLIC QT_MESSAGELOGCONTEXT)
# A JPEG's headers are read by the library that decodes it, to know what its decoding holds.
find_package(JPEG REQUIRED)
target_link_libraries(nubilo_pictures PRIVATE JPEG::JPEG)
# Where this build puts the decoder, the last place the program looks for it.
target_compile_definitions(nubilo_pictures PRIVATE NUBILO_DECODER_BUILD_PATH="$<TARGET_FILE:nubilo-decoder>")

# The decoder process. It links only QtGui and the readers, and is kept
# between pictures, so its start is paid once for many.
add_executable(nubilo-decoder
  pictures/decodermain.cpp
  pictures/outofmemory.cpp
)
target_link_libraries(nubilo-decoder PRIVATE nubilo_pictures)
# The only image plugins the decoder looks for, beside it: Qt's JPEG and GIF
# readers (PNG's is part of QtGui); every other reader stays out of its reach.
set(decoder_plugins $<TARGET_FILE_DIR:nubilo-decoder>/nubilo-decoder-plugins/imageformats)
add_custom_command(TARGET nubilo-decoder POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E make_directory ${decoder_plugins}
  COMMAND ${CMAKE_COMMAND} -E create_symlink $<TARGET_FILE:Qt5::QJpegPlugin> ${decoder_plugins}/libqjpeg.so
  COMMAND ${CMAKE_COMMAND} -E create_symlink $<TARGET_FILE:Qt5::QGifPlugin> ${decoder_plugins}/libqgif.so
  VERBATIM)
