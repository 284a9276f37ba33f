# The desktop program: every application class in nubilo_ui, the built-in
# resources in nubilo_resources, and the thin executable nubilo.

add_library(nubilo_ui STATIC
  mainframe.h
  mainframe.cpp
  mainframesetup.cpp
  mainframetray.cpp
  utils/appscoped.h
  utils/applicationlog.h
  utils/applicationlog.cpp
  utils/clientidentity.h
  utils/clientidentity.cpp
  utils/desktopopener.h
  utils/desktopopener.cpp
  utils/platform.h
  utils/platform.cpp
  utils/privatefolder.h
  utils/privatefolder.cpp
  utils/runtimeinfouploader.h
  utils/runtimeinfouploader.cpp
  utils/singleinstanceguard.h
  utils/singleinstanceguard.cpp
  utils/windowtranslucency.h
  utils/windowtranslucency.cpp
  widgets/aboutwidget.h
  widgets/aboutwidget.cpp
  widgets/aboutwidget.ui
  widgets/aboutwindow.h
  widgets/aboutwindow.cpp
  widgets/downloadwindow.h
  widgets/albumcovers.h
  widgets/albumcovers.cpp
  widgets/downloadwindow.cpp
  widgets/downloadselectwidget.h
  widgets/downloadselectwidget.cpp
  widgets/albumlabel.h
  widgets/albumlabel.cpp
  widgets/gallerygriditem.h
  widgets/gallerygriditem.cpp
  widgets/gallerygridview.h
  widgets/gallerygridview.cpp
  widgets/safefilename.h
  widgets/safefilename.cpp
  widgets/framelessdialog.h
  widgets/framelessdialog.cpp
  widgets/framelessdialog.ui
  widgets/framelesswidget.h
  widgets/framelesswidget.cpp
  widgets/groupedbuttons.h
  widgets/groupedbuttons.cpp
  widgets/groupedbuttons.ui
  widgets/labeledlineedit.h
  widgets/placeholdergrey.h
  widgets/labeledlineedit.cpp
  widgets/captchadialog.h
  widgets/captchadialog.cpp
  widgets/captchadialog.ui
  widgets/checksafephoneform.h
  widgets/checksafephoneform.cpp
  widgets/checksafephoneform.ui
  widgets/groupedlineinput.h
  widgets/groupedlineinput.cpp
  widgets/loginform.h
  widgets/loginform.cpp
  widgets/loginform.ui
  widgets/mainbuttonpannel.h
  widgets/mainbuttonpannel.cpp
  widgets/mainbuttonpannel.ui
  widgets/mainwidget.h
  widgets/mainwidget.cpp
  widgets/mainwidget.ui
  widgets/secondsteploginform.h
  widgets/secondsteploginform.cpp
  widgets/secondsteploginform.ui
  widgets/minibutton.h
  widgets/minibutton.cpp
  widgets/progresswindow.h
  widgets/progresswindow.cpp
  widgets/progresswindowlink.h
  widgets/progresswindowtransfer.cpp
  widgets/downloadtargets.h
  widgets/failedfirstmodel.h
  widgets/failedfirstmodel.cpp
  widgets/plaintooltip.h
  widgets/shownname.h
  widgets/downloadtargets.cpp
  widgets/transferitem.h
  widgets/transferitem.cpp
  widgets/transferledger.h
  widgets/transferlistview.h
  widgets/transferledger.cpp
  widgets/progresscontrolwidget.h
  widgets/progresscontrolwidget.cpp
  widgets/progresscontrolwidget.ui
  widgets/tasklistviewdelegate.h
  widgets/tasklistviewdelegate.cpp
  widgets/transferrow.h
  widgets/downloadstream.h
  widgets/downloadstream.cpp
  widgets/textviewerwindow.h
  widgets/textviewerwindow.cpp
  widgets/titledwindow.h
  widgets/titledwindow.cpp
  widgets/titledwindow.ui
  widgets/uploadwindow.h
  widgets/uploadwindow.cpp
  widgets/updaterdialog.h
  widgets/updaterdialog.cpp
  widgets/uploadselectwidget.h
  widgets/uploadselectwidget.cpp
  widgets/gallerylistitem.h
  widgets/gallerylistitem.cpp
  widgets/gallerylistview.h
  widgets/gallerylistview.cpp
)
set_target_properties(nubilo_ui PROPERTIES AUTOMOC ON AUTOUIC ON)
target_include_directories(nubilo_ui PUBLIC ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_SOURCE_DIR})
target_link_libraries(nubilo_ui PUBLIC Qt5::Widgets Qt5::Network vaelstor nubilo_pictures)
# Whatever is built on these widgets decodes its pictures with the decoder process.
add_dependencies(nubilo_ui nubilo-decoder)
# Whether a compositing manager runs on the X11 display (see-through windows).
target_link_libraries(nubilo_ui PRIVATE Qt5::X11Extras)
# The main window reads the window manager's requests from the X11 events.
find_package(PkgConfig REQUIRED)
pkg_check_modules(NUBILO_XCB REQUIRED IMPORTED_TARGET GLOBAL xcb)
target_link_libraries(nubilo_ui PRIVATE PkgConfig::NUBILO_XCB)
# Log records carry file, line and function in every build type, not only in debug builds.
target_compile_definitions(nubilo_ui PUBLIC QT_MESSAGELOGCONTEXT)
if(TARGET nubilo_network)
  target_link_libraries(nubilo_ui PUBLIC nubilo_network)
  target_compile_definitions(nubilo_network PRIVATE QT_MESSAGELOGCONTEXT)
endif()

# --- Built-in resources -------------------------------------------------------
set(NUBILO_RES ${CMAKE_CURRENT_SOURCE_DIR}/resources)
set(NUBILO_GEN ${CMAKE_CURRENT_BINARY_DIR}/generated)
set(NUBILO_ART ${CMAKE_CURRENT_BINARY_DIR}/artwork)
file(MAKE_DIRECTORY ${NUBILO_GEN} ${NUBILO_ART})

# Pictures, drawn at build time by a small program of our own.
add_executable(nubilo_artwork resources/artwork/drawartwork.cpp)
target_link_libraries(nubilo_artwork PRIVATE Qt5::Gui)
set(NUBILO_ART_NAMES
  bg1.png bg2.png dialog_bg.png mini_1.png close_1.png mini_2.png close_2.png back_1.png about_icon.png
  checkbox_checked.png checkbox_checked_hover.png checkbox_checked_pressed.png checkbox_checked_disabled.png
  checkbox_unchecked.png checkbox_unchecked_hover.png checkbox_unchecked_pressed.png
  checkbox_unchecked_disabled.png upload_icon.png download_icon.png photo_icon.png gallery_icon.png
  checked.png item_bg.png gallery_bg.png main_icon.ico)
list(TRANSFORM NUBILO_ART_NAMES PREPEND ${NUBILO_ART}/ OUTPUT_VARIABLE NUBILO_ART_FILES)
add_custom_command(OUTPUT ${NUBILO_ART_FILES}
  COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0
          $<TARGET_FILE:nubilo_artwork> ${NUBILO_ART}
  DEPENDS nubilo_artwork
  COMMENT "Drawing the program's pictures")

# The program's catalogues, compiled from the .ts sources.
set(NUBILO_TS resources/translation/Nubilo_zh_TW.ts resources/translation/Nubilo_en_US.ts)
set_source_files_properties(${NUBILO_TS} PROPERTIES OUTPUT_LOCATION ${NUBILO_GEN})
# Quiet: a step that prints breaks into the build's one-line [done/total] count on a terminal.
qt5_add_translation(NUBILO_QM ${NUBILO_TS} OPTIONS -silent)

# Qt's own Chinese catalogues from the system, each merged into one file.
get_target_property(NUBILO_QMAKE Qt5::qmake IMPORTED_LOCATION)
execute_process(COMMAND ${NUBILO_QMAKE} -query QT_INSTALL_TRANSLATIONS
  OUTPUT_VARIABLE NUBILO_QT_TRANSLATIONS OUTPUT_STRIP_TRAILING_WHITESPACE)
set(NUBILO_QT_QM)
foreach(lang zh_CN zh_TW)
  set(source ${NUBILO_QT_TRANSLATIONS}/qtbase_${lang}.qm)
  if(NOT EXISTS ${source})
    message(FATAL_ERROR "Qt's catalogue ${source} is missing: install qttranslations5-l10n")
  endif()
  add_custom_command(OUTPUT ${NUBILO_GEN}/qt_${lang}.qm
    COMMAND Qt5::lconvert -i ${source} -o ${NUBILO_GEN}/qt_${lang}.qm
    DEPENDS ${source}
    COMMENT "Copying Qt's ${lang} catalogue")
  list(APPEND NUBILO_QT_QM ${NUBILO_GEN}/qt_${lang}.qm)
endforeach()

# Fonts: the icon font as the system ships it, and the interface font trimmed to
# the characters of the catalogues.
find_file(NUBILO_ICON_FONT fontawesome-webfont.ttf PATHS /usr/share/fonts/truetype/font-awesome NO_DEFAULT_PATH)
find_file(NUBILO_CJK_FONT NotoSansCJK-Bold.ttc PATHS /usr/share/fonts/opentype/noto NO_DEFAULT_PATH)
find_program(NUBILO_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT NUBILO_ICON_FONT OR NOT NUBILO_CJK_FONT OR NOT NUBILO_PYTHON3)
  message(FATAL_ERROR "fonts-font-awesome, fonts-noto-cjk and python3-fonttools are needed (scripts/setup)")
endif()
set(NUBILO_CJK_FACE 2) # the Simplified Chinese face of the collection
add_custom_command(OUTPUT ${NUBILO_GEN}/fzltzoh-trimed.ttf
  COMMAND ${NUBILO_PYTHON3} ${NUBILO_RES}/fonts/maketrimmedfont.py ${NUBILO_CJK_FONT} ${NUBILO_CJK_FACE}
          ${NUBILO_GEN}/fzltzoh-trimed.ttf ${NUBILO_TS}
  DEPENDS ${NUBILO_RES}/fonts/maketrimmedfont.py ${NUBILO_TS}
  WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
  COMMENT "Trimming the interface font")

configure_file(resources/nubilo.qrc.in ${NUBILO_GEN}/nubilo.qrc @ONLY)
add_custom_command(OUTPUT ${NUBILO_GEN}/qrc_nubilo.cpp
  COMMAND Qt5::rcc --name nubilo -o ${NUBILO_GEN}/qrc_nubilo.cpp ${NUBILO_GEN}/nubilo.qrc
  DEPENDS ${NUBILO_GEN}/nubilo.qrc ${NUBILO_RES}/style.qss ${NUBILO_ICON_FONT} ${NUBILO_ART_FILES} ${NUBILO_QM}
          ${NUBILO_QT_QM} ${NUBILO_GEN}/fzltzoh-trimed.ttf
  COMMENT "Compiling the built-in resources")
# An object library, so every program that links it registers the resources at start.
add_library(nubilo_resources OBJECT ${NUBILO_GEN}/qrc_nubilo.cpp)
target_link_libraries(nubilo_resources PUBLIC Qt5::Core)

# --- The program ----------------------------------------------------------------
add_executable(nubilo main.cpp)
target_link_libraries(nubilo PRIVATE nubilo_ui nubilo_resources)
# The local copies of the agreement and the licences live beside the program.
add_custom_command(TARGET nubilo POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${NUBILO_RES}/docs/EndUserLicense.txt
          ${NUBILO_RES}/docs/OpenSourceLicense.txt $<TARGET_FILE_DIR:nubilo>)
