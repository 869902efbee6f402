# The Windows build (cross-compiled with mingw-w64, run under wine64): so far the layers that
# need nothing beyond the C++ runtime and the system (base and the table engine), the LZHUF
# tool, and their tests. Programs link the C++ runtime and winpthreads statically, so they need
# no DLL beyond the system's.
add_link_options(-static -static-libgcc -static-libstdc++)

# Tests of the 64-bit build run under wine64, whose loader Debian keeps off the PATH.
find_program(TZ_WINE64 wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(TZ_WINE64 AND CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TZ_WINE64})
endif()

file(GLOB tz_win_base CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/client/base/*.cc)
list(FILTER tz_win_base EXCLUDE REGEX "/platform_posix\\.cc$")
add_library(tzc_base STATIC ${tz_win_base})
target_include_directories(tzc_base PUBLIC ${PROJECT_SOURCE_DIR}/client)
target_link_libraries(tzc_base PUBLIC bcrypt shell32)

file(GLOB tz_win_table CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/client/table/*.cc)
add_library(tzc_table STATIC ${tz_win_table})
target_link_libraries(tzc_table PUBLIC tzc_base)

add_executable(tzlzh ${PROJECT_SOURCE_DIR}/tools/tzlzh/tzlzh.cc)
target_link_libraries(tzlzh PRIVATE tzc_base)
target_include_directories(tzlzh PRIVATE ${PROJECT_SOURCE_DIR}/include)  # the version macros

# The ActiveX control (tzcx.dll) has a file of its own.
include(${PROJECT_SOURCE_DIR}/cmake/TzActivex.cmake)

if(NOT TZ_TESTS)
  return()
endif()

# GoogleTest from the sources Debian installs with libgtest-dev, built for Windows.
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)

# Each program runs whole under wine64 (CMAKE_CROSSCOMPILING_EMULATOR), one CTest entry per
# program; GoogleTest's closing lines count what passed and failed.
# The part of the shared test support that has no POSIX calls in it.
add_library(tz_win_test_support STATIC ${PROJECT_SOURCE_DIR}/tests/support/test_files.cc
                                       ${PROJECT_SOURCE_DIR}/tests/support/scratch_dir.cc)
target_include_directories(tz_win_test_support PUBLIC ${PROJECT_SOURCE_DIR}/tests/support)
target_link_libraries(tz_win_test_support PUBLIC GTest::gtest)

function(tz_windows_tests name library)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE ${library} tz_win_test_support GTest::gtest
                                        GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/table)
  target_compile_definitions(${name} PRIVATE TZ_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests"
                             TZ_BINARY_DIR="${PROJECT_BINARY_DIR}")
  add_test(NAME windows.${name} COMMAND ${name})
  set_tests_properties(windows.${name} PROPERTIES LABELS windows TIMEOUT 600)
endfunction()

# Tests that do not run here, each with its reason (scripts/run-windows-tests.sh prints them):
#   tests/base/file_util_test.cc   POSIX permissions, umask and symbolic links; the Windows
#                                  file rules are tested in tests/windows/platform_win_test.cc
#   tests/base/text_test.cc        compares MD5 with OpenSSL, not yet built for Windows
tz_windows_tests(base_tests tzc_base
                 ${PROJECT_SOURCE_DIR}/tests/base/lzhuf_test.cc
                 ${PROJECT_SOURCE_DIR}/tests/base/utf_test.cc
                 ${PROJECT_SOURCE_DIR}/tests/base/file_util_concurrency_test.cc
                 ${PROJECT_SOURCE_DIR}/tests/windows/platform_win_test.cc)
file(GLOB tz_win_table_tests CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/table/*_test.cc)
tz_windows_tests(table_tests tzc_table ${tz_win_table_tests})
if(TZ_WINE64 AND CMAKE_SIZEOF_VOID_P EQUAL 8)
  add_test(NAME windows.tzlzh_round_trip
           COMMAND ${PROJECT_SOURCE_DIR}/tests/windows/tzlzh_round_trip.sh ${TZ_WINE64}
                   $<TARGET_FILE:tzlzh>)
  set_tests_properties(windows.tzlzh_round_trip PROPERTIES LABELS windows TIMEOUT 300)
endif()
