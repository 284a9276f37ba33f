# Helpers shared by every test folder.
include(GoogleTest)

# nubilo_gtest(<name> LABEL <label> SOURCES <files...> LIBS <targets...> [ENVIRONMENT <k=v...>])
# One GoogleTest executable registered as a single CTest test, so that a test
# that needs a process of its own (the log tests) can get its own environment.
function(nubilo_gtest name)
  cmake_parse_arguments(T "" "LABEL;TIMEOUT" "SOURCES;LIBS;ENVIRONMENT" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  add_test(NAME ${name} COMMAND ${name})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "${T_LABEL}" TIMEOUT ${T_TIMEOUT})
  if(T_ENVIRONMENT)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${T_ENVIRONMENT}")
  endif()
endfunction()

# nubilo_qtest(<name> LABEL <label> SOURCES <files...> LIBS <targets...> [ENVIRONMENT <k=v...>]
#              [VIRTUAL_DISPLAY])
# One QtTest executable on the offscreen platform, or with VIRTUAL_DISPLAY on a
# virtual X display of its own (Xvfb).
function(nubilo_qtest name)
  cmake_parse_arguments(T "VIRTUAL_DISPLAY" "LABEL;TIMEOUT" "SOURCES;LIBS;ENVIRONMENT" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  set_target_properties(${name} PROPERTIES AUTOMOC ON)
  target_link_libraries(${name} PRIVATE ${T_LIBS} Qt5::Test Threads::Threads)
  if(T_VIRTUAL_DISPLAY)
    add_test(NAME ${name} COMMAND bash ${PROJECT_SOURCE_DIR}/tests/ui/on_virtual_display.sh $<TARGET_FILE:${name}>)
  else()
    add_test(NAME ${name} COMMAND ${name})
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  # A home of its own: tests running side by side must not share settings files.
  set(home "${CMAKE_CURRENT_BINARY_DIR}/home-${name}")
  file(MAKE_DIRECTORY "${home}")
  set_tests_properties(${name} PROPERTIES LABELS "${T_LABEL}" TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;HOME=${home};${T_ENVIRONMENT}")
endfunction()
