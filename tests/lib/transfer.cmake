# Tests of the transfer engine.
nubilo_gtest(transfer_exif_test LABEL lib
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/exifreader_test.cpp ${CMAKE_CURRENT_LIST_DIR}/exifbuilder.h
  LIBS vaelstor)
# Files tagged by exiftool (Debian package libimage-exiftool-perl), base JPEG made with Qt.
nubilo_gtest(transfer_exiftool_test LABEL lib
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/exiftool_test.cpp
  LIBS vaelstor Qt5::Gui)

# A bounded libFuzzer run over the EXIF reader, only where clang is installed.
find_program(NUBILO_CLANGXX NAMES clang++ clang++-14)
if(NUBILO_CLANGXX)
  set(_fuzz ${CMAKE_CURRENT_BINARY_DIR}/transfer_exif_fuzzer)
  set(_fuzz_sources
    ${CMAKE_SOURCE_DIR}/libvaelstor/gallery/exifreader.cpp
    ${CMAKE_SOURCE_DIR}/libvaelstor/gallery/exifjsoninfo.cpp
    ${CMAKE_CURRENT_LIST_DIR}/exif_fuzz.cpp)
  add_custom_command(OUTPUT ${_fuzz}
    COMMAND ${NUBILO_CLANGXX} -std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined
            -fno-sanitize-recover=undefined -I${CMAKE_SOURCE_DIR} ${_fuzz_sources} -o ${_fuzz}
    DEPENDS ${_fuzz_sources} ${CMAKE_SOURCE_DIR}/libvaelstor/gallery/exifreader.h
            ${CMAKE_SOURCE_DIR}/libvaelstor/gallery/exifjsoninfo.h
    COMMENT "Building the EXIF fuzz target with clang")
  add_custom_target(transfer_exif_fuzzer_build ALL DEPENDS ${_fuzz})
  add_executable(transfer_exif_fuzz_seeds ${CMAKE_CURRENT_LIST_DIR}/exif_fuzz_seeds.cpp)
  target_include_directories(transfer_exif_fuzz_seeds PRIVATE ${CMAKE_SOURCE_DIR})
  set(_corpus ${CMAKE_CURRENT_BINARY_DIR}/exif_fuzz_corpus)
  add_test(NAME transfer_exif_fuzz
    COMMAND ${CMAKE_COMMAND} -E env bash -c
      "rm -rf \"$1\" && mkdir -p \"$1/seeds\" \"$1/found\" && \"$2\" \"$1/seeds\" && \"$3\" -max_total_time=20 -seed=1 -max_len=4096 -print_final_stats=1 \"$1/found\" \"$1/seeds\""
      _ ${_corpus} $<TARGET_FILE:transfer_exif_fuzz_seeds> ${_fuzz})
  set_tests_properties(transfer_exif_fuzz PROPERTIES LABELS lib TIMEOUT 120)
endif()

nubilo_gtest(transfer_results_test LABEL lib
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/transferresults_test.cpp
  LIBS vaelstor)

nubilo_gtest(transfer_manager_test LABEL lib
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/workermanager_test.cpp ${CMAKE_CURRENT_LIST_DIR}/fakeworker.h
  LIBS vaelstor)

nubilo_gtest(transfer_download_test LABEL lib
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/downloadworker_test.cpp ${CMAKE_CURRENT_LIST_DIR}/transfertestsupport.h
  LIBS vaelstor_testsupport)

nubilo_gtest(transfer_upload_test LABEL lib
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/uploadworker_test.cpp ${CMAKE_CURRENT_LIST_DIR}/uploadworker_errors_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/transfertestsupport.h
  LIBS vaelstor_testsupport)

nubilo_gtest(transfer_gallery_test LABEL lib
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/gallerytransfer_test.cpp
  LIBS vaelstor_testsupport)

# The library log switched on, in a process of its own.
nubilo_gtest(transfer_log_test LABEL lib
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/transferlog_test.cpp
  LIBS vaelstor_testsupport
  ENVIRONMENT libvaelstor_debug=1)

# libFuzzer targets for what hosts send: gallery replies, sign-in replies,
# block node replies and the block lists of download replies. The library is
# compiled once more with clang, with the fuzzer's coverage and the
# sanitizers, into an archive of its own.
if(NUBILO_CLANGXX)
  get_target_property(_lib_sources vaelstor SOURCES)
  set(_lib_cpp)
  foreach(_source IN LISTS _lib_sources)
    if(_source MATCHES "\\.cpp$")
      if(NOT IS_ABSOLUTE ${_source})
        set(_source ${CMAKE_SOURCE_DIR}/libvaelstor/${_source})
      endif()
      list(APPEND _lib_cpp ${_source})
    endif()
  endforeach()
  file(GLOB_RECURSE _lib_headers CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/libvaelstor/*.h)
  set(_fuzz_flags -std=c++17 -g -O1 -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
      -DBOOST_LOG_DYN_LINK -DBOOST_ALL_DYN_LINK -I${CMAKE_SOURCE_DIR})
  string(REPLACE ";" " " _fuzz_flags_text "${_fuzz_flags}")
  set(_fuzz_lib ${CMAKE_CURRENT_BINARY_DIR}/libvaelstor_fuzz.a)
  add_custom_command(OUTPUT ${_fuzz_lib}
    COMMAND ${CMAKE_COMMAND} -E env bash ${CMAKE_CURRENT_LIST_DIR}/build_fuzz_lib.sh
            ${NUBILO_CLANGXX} ${CMAKE_CURRENT_BINARY_DIR}/fuzz_objects ${_fuzz_lib}
            "${_fuzz_flags_text}" ${_lib_cpp}
    DEPENDS ${_lib_cpp} ${_lib_headers} ${CMAKE_CURRENT_LIST_DIR}/build_fuzz_lib.sh
    COMMENT "Building the library with clang for the fuzz targets")
  set(_fuzz_link -lboost_log -lboost_log_setup -lboost_thread -lboost_filesystem -lboost_system
      -lboost_chrono -lboost_date_time -lcrypto -lpsl -lz -lpthread)
  foreach(_target galleryreply signinreply blockreply downloadblocks)
    set(_binary ${CMAKE_CURRENT_BINARY_DIR}/lib_${_target}_fuzzer)
    add_custom_command(OUTPUT ${_binary}
      COMMAND ${NUBILO_CLANGXX} ${_fuzz_flags} -fsanitize=fuzzer ${CMAKE_CURRENT_LIST_DIR}/${_target}_fuzz.cpp
              ${_fuzz_lib} ${_fuzz_link} -o ${_binary}
      DEPENDS ${CMAKE_CURRENT_LIST_DIR}/${_target}_fuzz.cpp ${_fuzz_lib}
      COMMENT "Building the ${_target} fuzz target with clang")
    add_custom_target(lib_${_target}_fuzzer_build ALL DEPENDS ${_binary})
    # A bounded run in every test pass, from seeds written by the test itself.
    set(_corpus ${CMAKE_CURRENT_BINARY_DIR}/${_target}_fuzz_corpus)
    add_test(NAME lib_${_target}_fuzz
      COMMAND ${CMAKE_COMMAND} -E env bash -c
        "rm -rf \"$1\" && mkdir -p \"$1/seeds\" \"$1/found\" && cp \"$2\"/* \"$1/seeds/\" && \"$3\" -artifact_prefix=\"$1/\" -max_total_time=15 -seed=1 -max_len=8192 -print_final_stats=1 \"$1/found\" \"$1/seeds\""
        _ ${_corpus} ${CMAKE_CURRENT_LIST_DIR}/fuzz_seeds/${_target} ${_binary})
    set_tests_properties(lib_${_target}_fuzz PROPERTIES LABELS lib TIMEOUT 120)
  endforeach()
endif()
