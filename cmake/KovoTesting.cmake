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

# GoogleTest's header and the standard headers most tests use, precompiled
# once per build folder and shared by every test (kovo_use_test_pch): parsing
# them took a good part of each test file's compile time. Every user is
# compiled with -pthread, as the GLib libraries' flags ask of some
# tests anyway: a precompiled header only serves files compiled with the
# same predefined macros (_REENTRANT among them).
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/kovo_test_pch.cpp CONTENT "// Owns the tests' precompiled header.\n")
add_library(kovo_test_pch OBJECT ${CMAKE_BINARY_DIR}/kovo_test_pch.cpp)
target_link_libraries(kovo_test_pch PRIVATE GTest::gtest Threads::Threads)
target_compile_options(kovo_test_pch PRIVATE -pthread)
target_precompile_headers(kovo_test_pch PRIVATE
  <gtest/gtest.h> <algorithm> <atomic> <chrono> <condition_variable> <filesystem> <functional>
  <map> <memory> <mutex> <optional> <string> <thread> <vector>)

function(kovo_use_test_pch target)
  target_compile_options(${target} PRIVATE -pthread)
  target_precompile_headers(${target} REUSE_FROM kovo_test_pch)
endfunction()

function(kovo_add_test)
  cmake_parse_arguments(T "THREADED;GUI;SESSION_BUS" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  # A test's files compile in unity batches as the libraries' do (see the
  # top CMakeLists.txt): most share a fixture header whose inline code each
  # file would otherwise compile again.
  set_target_properties(${T_NAME} PROPERTIES UNITY_BUILD ${KOVO_UNITY_BUILD})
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
  kovo_use_test_pch(${T_NAME})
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
