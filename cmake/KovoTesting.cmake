# kovo_add_test(NAME <name> SOURCES <files...> LIBS <targets...> [THREADED | GUI] [SESSION_BUS])
# Builds one GoogleTest executable and registers its cases with CTest.
# THREADED marks tests that exercise the core's threads: the ThreadSanitizer
# build compiles and runs only those (target kovo_threaded_tests, label
# "threaded"). GUI marks tests that need a display (label "gui"): scripts/test
# runs them under Xvfb; without a display they skip themselves. SESSION_BUS
# runs every case inside a private D-Bus session bus of its own
# (dbus-run-session with tests/support/gui/session-bus.conf, which starts no
# service on demand), so a case can own well-known names such as the
# notification service's without meeting another case's.
include(GoogleTest)
find_package(GTest REQUIRED)

if(NOT TARGET kovo_threaded_tests)
  add_custom_target(kovo_threaded_tests)
endif()

function(kovo_add_test)
  cmake_parse_arguments(T "THREADED;GUI;SESSION_BUS" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  if(T_SESSION_BUS)
    find_program(KOVO_DBUS_RUN_SESSION dbus-run-session)
    if(KOVO_DBUS_RUN_SESSION)
      set_property(TARGET ${T_NAME} PROPERTY CROSSCOMPILING_EMULATOR
                   ${KOVO_DBUS_RUN_SESSION} --config-file=${PROJECT_SOURCE_DIR}/tests/support/gui/session-bus.conf --)
    else()
      message(WARNING "dbus-run-session not found: ${T_NAME} runs without a bus of its own")
    endif()
  endif()
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} kovo_test_support GTest::gmock GTest::gtest_main Threads::Threads)
  # One label per test: a list would be split into separate properties.
  set(labels unit)
  set(environment "")
  if(T_THREADED)
    set(labels threaded)
    add_dependencies(kovo_threaded_tests ${T_NAME})
  elseif(T_GUI)
    set(labels gui)
    set(environment WEBKIT_DISABLE_COMPOSITING_MODE=1)
  endif()
  gtest_discover_tests(${T_NAME}
    DISCOVERY_TIMEOUT 120
    PROPERTIES LABELS "${labels}" TIMEOUT 300 ENVIRONMENT "${environment}"
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endfunction()
