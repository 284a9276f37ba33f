# The download and upload pages and their parts, on the offscreen platform.
find_package(ZLIB REQUIRED)
nubilo_qtest(albumpages_download LABEL ui
  SOURCES tst_downloadpage.cpp dialogwatcher.h craftedpng.h decoderprocesses.h albumlistanswers.h hostilepictures.h streamedjpeg.h streamedpng.h
  LIBS nubilo_ui nubilo_resources nubilo_transport_testsupport ZLIB::ZLIB)
# The album labels of tiles and rows: a long name is cut, never the count.
nubilo_qtest(albumpages_gridlabel LABEL ui
  SOURCES tst_gridlabel.cpp
  LIBS nubilo_ui nubilo_resources)
nubilo_qtest(albumpages_upload LABEL ui
  SOURCES tst_uploadpage.cpp dialogwatcher.h albumlistanswers.h
  LIBS nubilo_ui nubilo_resources)
nubilo_qtest(albumpages_uploadpreview LABEL ui
  SOURCES tst_uploadpreview.cpp craftedpng.h decoderprocesses.h hostilepictures.h photopicture.h streamedpng.h streamedjpeg.h
  LIBS nubilo_ui nubilo_resources ZLIB::ZLIB)
# What a JPEG's headers say its decoding holds, read before the preview decodes it.
nubilo_qtest(albumpages_jpegheader LABEL ui
  SOURCES tst_jpegheader.cpp craftedpng.h streamedjpeg.h
  LIBS nubilo_ui)
nubilo_qtest(albumpages_decodestop LABEL ui
  SOURCES tst_decodestop.cpp decoderprocesses.h photopicture.h streamedpng.h
  LIBS nubilo_ui nubilo_resources ZLIB::ZLIB)
nubilo_qtest(albumpages_wholepicture LABEL ui
  SOURCES tst_wholepicture.cpp
  LIBS nubilo_ui)
nubilo_qtest(albumpages_previewoutcome LABEL ui
  SOURCES tst_previewoutcome.cpp craftedpng.h
  LIBS nubilo_ui nubilo_resources)
# The decoder process: what comes back is checked, its limits hold, it dies with the program.
nubilo_qtest(albumpages_decodeprocess LABEL ui
  SOURCES tst_decodeprocess.cpp craftedpng.h decoderprocesses.h hostilepictures.h photopicture.h streamedjpeg.h streamedpng.h
  LIBS nubilo_ui ZLIB::ZLIB)
# Only whole PNG, JPEG and GIF pictures are shown, whatever a file is named.
nubilo_qtest(albumpages_pictureformats LABEL ui
  SOURCES tst_pictureformats.cpp craftedpng.h
  LIBS nubilo_ui nubilo_resources)
# A photo stored turned is shown the way its EXIF orientation says it is seen.
nubilo_qtest(albumpages_uprightpreview LABEL ui
  SOURCES tst_uprightpreview.cpp ../lib/exifbuilder.h
  LIBS nubilo_ui nubilo_resources)
