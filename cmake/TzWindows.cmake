# The Windows build (cross-compiled with mingw-w64, run under wine64): every layer of the library
# and tzc.dll (no Java binding), the LZHUF tool, and their tests. Programs and tzc.dll link the
# C++ runtime, winpthreads and OpenSSL statically, so they need no DLL beyond the system's.
add_link_options(-static -static-libgcc -static-libstdc++)

# Tests of the 64-bit build run under wine64, whose loader Debian keeps off the PATH.
find_program(TZ_WINE64 wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(TZ_WINE64 AND CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TZ_WINE64})
endif()

find_package(Threads REQUIRED)

# OpenSSL for mingw-w64 is not a Debian package: scripts/build-openssl-mingw.sh builds it (static
# libcrypto and libssl) from Debian's source package once per version and architecture, into a
# cache outside the build folder, and names the folder. TZ_OPENSSL_ROOT names another build.
if(NOT TZ_OPENSSL_ROOT)
  message(STATUS "OpenSSL for ${CMAKE_SYSTEM_PROCESSOR}: scripts/build-openssl-mingw.sh "
                 "(a few minutes the first time, then cached)")
  execute_process(COMMAND ${PROJECT_SOURCE_DIR}/scripts/build-openssl-mingw.sh ${CMAKE_SYSTEM_PROCESSOR}
                  OUTPUT_VARIABLE tz_openssl_out RESULT_VARIABLE tz_openssl_rc)
  if(NOT tz_openssl_rc EQUAL 0)
    message(FATAL_ERROR "scripts/build-openssl-mingw.sh ${CMAKE_SYSTEM_PROCESSOR} failed")
  endif()
  string(STRIP "${tz_openssl_out}" tz_openssl_out)
  string(REGEX REPLACE ".*\n" "" tz_openssl_out "${tz_openssl_out}")
  set(TZ_OPENSSL_ROOT ${tz_openssl_out} CACHE PATH "OpenSSL built for this architecture")
endif()
foreach(lib crypto ssl)
  if(NOT EXISTS ${TZ_OPENSSL_ROOT}/lib/lib${lib}.a)
    message(FATAL_ERROR "${TZ_OPENSSL_ROOT}/lib/lib${lib}.a is missing")
  endif()
endforeach()
add_library(OpenSSL::Crypto STATIC IMPORTED)
set_target_properties(OpenSSL::Crypto PROPERTIES
                      IMPORTED_LOCATION ${TZ_OPENSSL_ROOT}/lib/libcrypto.a
                      INTERFACE_INCLUDE_DIRECTORIES ${TZ_OPENSSL_ROOT}/include
                      INTERFACE_LINK_LIBRARIES "ws2_32;gdi32;crypt32;user32;advapi32")
add_library(OpenSSL::SSL STATIC IMPORTED)
set_target_properties(OpenSSL::SSL PROPERTIES
                      IMPORTED_LOCATION ${TZ_OPENSSL_ROOT}/lib/libssl.a
                      INTERFACE_INCLUDE_DIRECTORIES ${TZ_OPENSSL_ROOT}/include
                      INTERFACE_LINK_LIBRARIES OpenSSL::Crypto)

# Every layer of the library and tzc.dll, from the same lists as the Linux build.
add_subdirectory(${PROJECT_SOURCE_DIR}/client ${PROJECT_BINARY_DIR}/client)

add_executable(tzlzh ${PROJECT_SOURCE_DIR}/tools/tzlzh/tzlzh.cc)
target_link_libraries(tzlzh PRIVATE tzc_base)
target_include_directories(tzlzh PRIVATE ${PROJECT_SOURCE_DIR}/include)  # the version macros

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

# HTTP authentication through SSPI: its tests and their peers.
include(${PROJECT_SOURCE_DIR}/cmake/TzSspi.cmake)
