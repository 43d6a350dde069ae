# kovo_add_test(NAME <name> SOURCES <files...> LIBS <targets...> [THREADED])
# Builds one GoogleTest executable and registers its cases with CTest.
# THREADED marks tests that exercise the core's threads: the ThreadSanitizer
# build compiles and runs only those (target kovo_threaded_tests, label
# "threaded").
include(GoogleTest)
find_package(GTest REQUIRED)

if(NOT TARGET kovo_threaded_tests)
  add_custom_target(kovo_threaded_tests)
endif()

function(kovo_add_test)
  cmake_parse_arguments(T "THREADED" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} kovo_test_support GTest::gmock GTest::gtest_main Threads::Threads)
  # One label per test: a list would be split into separate properties.
  set(labels unit)
  if(T_THREADED)
    set(labels threaded)
    add_dependencies(kovo_threaded_tests ${T_NAME})
  endif()
  gtest_discover_tests(${T_NAME}
    DISCOVERY_TIMEOUT 120
    PROPERTIES LABELS "${labels}" TIMEOUT 300
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endfunction()
