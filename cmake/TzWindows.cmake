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

# Programs and tzc.dll in one folder, where Windows finds the DLL beside each program.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)

# Every layer of the library and tzc.dll, from the same lists as the Linux build.
add_subdirectory(${PROJECT_SOURCE_DIR}/client ${PROJECT_BINARY_DIR}/client)

add_executable(tzlzh ${PROJECT_SOURCE_DIR}/tools/tzlzh/tzlzh.cc)
target_link_libraries(tzlzh PRIVATE tzc_base)
target_include_directories(tzlzh PRIVATE ${PROJECT_SOURCE_DIR}/include)  # the version macros

# The programs: tzinstall, tzpack, and tzcmd and tzd over tzc.dll (with their tests under Wine).
include(${PROJECT_SOURCE_DIR}/cmake/TzWindowsPrograms.cmake)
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

# tz_windows_tests(<program> <library> [EXCEPT <GoogleTest filter>] <sources>...)
function(tz_windows_tests name library)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "EXCEPT" "")
  add_executable(${name} ${arg_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${library} tz_win_test_support GTest::gtest
                                        GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/table
                                             ${PROJECT_SOURCE_DIR}/tests/objects)
  target_compile_definitions(${name} PRIVATE TZ_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests"
                             TZ_BINARY_DIR="${PROJECT_BINARY_DIR}")
  if(arg_EXCEPT)
    add_test(NAME windows.${name} COMMAND ${name} --gtest_filter=-${arg_EXCEPT})
  else()
    add_test(NAME windows.${name} COMMAND ${name})
  endif()
  set_tests_properties(windows.${name} PROPERTIES LABELS windows TIMEOUT 600)
endfunction()

# Tests that do not run here, each with its reason (scripts/run-windows-tests.sh prints them):
#   tests/base/file_util_test.cc   POSIX permissions, umask and symbolic links; the Windows
#                                  file rules are tested in tests/windows/platform_win_test.cc
#   tests/base/text_test.cc        compares MD5 with OpenSSL, not yet built for Windows
#   tests/transport/socket_posix_test.cc  which peers are this machine (for sendfile) and errno
#                                  numbers: POSIX only
#   tests/exchange/command_exchange_test.cc  counts the temporary files a body passes through
#                                  with inotify
#   tests/exchange/failure_detail_test.cc  captures what goes to descriptor 2 (dup2); the
#                                  exchange under Wine is also tests/windows/loopback_exchange.c
#                                  against the stand-in server
#   tests/exchange/hostile_server_test.cc HostileServer.EverySuccessCarriesItsOwnCommandsAnswer
#                                  hundreds of random commands: 39 s under Wine; every kind of
#                                  hostile answer runs here alone in the other HostileServer tests
#   tests/transport/auth_sso_test.cc AuthSsoSystem.*  the system's GSSAPI mechanisms on Linux;
#                                  Windows goes through SSPI, tested against the peers in
#                                  tests/windows/sspi_test.cc
#   tests/transport/socket_test.cc SocketRead.ResetSaysWhy  Wine 8 reports a connection the peer
#                                  reset as an orderly close (recv gives 0, not WSAECONNRESET)
#   tests/transport/progress_test.cc Progress.UploadsAndDownloadsAreReportedToTheirEnd and
#                                  Progress.ANonZeroAnswerStopsTheExchangeAndItsConnection  8 MiB
#                                  moved in paced pieces: 22 s and 11 s under Wine; the reports
#                                  are counted alike on both systems (the waits that call the
#                                  function run here in the other Progress and Cancel tests)
#   tests/transport/auth_ntlm_test.cc AuthNtlm.NtlmV2HashOfNonAsciiUser  compares MD4 with
#                                  OpenSSL's legacy provider, which the static OpenSSL leaves out
#   tests/installer/               POSIX modes, links and descriptors; tzinstall.exe and tzpack.exe run whole in tests/windows/tzinstall_registry.sh
#   tests/tools,console/           the prompt at a pseudo-terminal and the FIFO console are POSIX; tzcmd.exe and tzd.exe run in tests/windows/programs_local.sh
tz_windows_tests(base_tests tzc_base
                 ${PROJECT_SOURCE_DIR}/tests/base/lzhuf_test.cc
                 ${PROJECT_SOURCE_DIR}/tests/base/utf_test.cc
                 ${PROJECT_SOURCE_DIR}/tests/base/file_util_concurrency_test.cc
                 ${PROJECT_SOURCE_DIR}/tests/windows/platform_win_test.cc)
file(GLOB tz_win_table_tests CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/table/*_test.cc)
tz_windows_tests(table_tests tzc_table ${tz_win_table_tests})
file(GLOB tz_win_core_tests CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/core/*_test.cc)
tz_windows_tests(core_tests tzc_static ${tz_win_core_tests})
file(GLOB tz_win_objects_tests CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/objects/*_test.cc)
tz_windows_tests(objects_tests tzc_static ${tz_win_objects_tests})
set(tz_win_transport_tests)
foreach(test auth_digest auth_exchange auth_info auth_ntlm auth_params auth_sso
             cancel_concurrency connection connection_target http_protocol progress scramble
             socket)
  list(APPEND tz_win_transport_tests ${PROJECT_SOURCE_DIR}/tests/transport/${test}_test.cc)
endforeach()
set(tz_win_transport_except AuthSsoSystem.* AuthNtlm.NtlmV2HashOfNonAsciiUser SocketRead.ResetSaysWhy
    Progress.UploadsAndDownloadsAreReportedToTheirEnd
    Progress.ANonZeroAnswerStopsTheExchangeAndItsConnection)
list(JOIN tz_win_transport_except ":" tz_win_transport_except)
tz_windows_tests(transport_tests tzc_static EXCEPT ${tz_win_transport_except} ${tz_win_transport_tests})
tz_windows_tests(exchange_tests tzc_static
                 EXCEPT HostileServer.EverySuccessCarriesItsOwnCommandsAnswer
                 ${PROJECT_SOURCE_DIR}/tests/exchange/xml_command_test.cc
                 ${PROJECT_SOURCE_DIR}/tests/exchange/hostile_server_test.cc)

# The C calling contract against tzc.dll and the public header alone.
add_executable(tzc_contract_test ${PROJECT_SOURCE_DIR}/tests/contract/tzc_contract_test.c)
set_target_properties(tzc_contract_test PROPERTIES C_STANDARD 11 C_STANDARD_REQUIRED ON)
target_link_libraries(tzc_contract_test PRIVATE tzc ws2_32)
add_test(NAME windows.contract_c_api COMMAND tzc_contract_test)
set_tests_properties(windows.contract_c_api PROPERTIES LABELS windows TIMEOUT 300)

# Commands exchanged with the stand-in server (the Linux debug build's tzstandin, which the tier
# builds) on the loopback, plain and in TLS, from a C program against tzc.dll.
add_executable(loopback_exchange ${PROJECT_SOURCE_DIR}/tests/windows/loopback_exchange.c)
set_target_properties(loopback_exchange PROPERTIES C_STANDARD 11 C_STANDARD_REQUIRED ON)
target_link_libraries(loopback_exchange PRIVATE tzc)
set(TZ_STANDIN ${PROJECT_SOURCE_DIR}/build/debug/tools/standin/tzstandin
    CACHE FILEPATH "The Linux stand-in server the loopback test talks to")
if(TZ_WINE64 AND CMAKE_SIZEOF_VOID_P EQUAL 8)
  add_test(NAME windows.tzlzh_round_trip
           COMMAND ${PROJECT_SOURCE_DIR}/tests/windows/tzlzh_round_trip.sh ${TZ_WINE64}
                   $<TARGET_FILE:tzlzh>)
  set_tests_properties(windows.tzlzh_round_trip PROPERTIES LABELS windows TIMEOUT 300)
  add_test(NAME windows.loopback_exchange
           COMMAND ${PROJECT_SOURCE_DIR}/tests/windows/loopback_exchange.sh ${TZ_WINE64}
                   $<TARGET_FILE:loopback_exchange> ${TZ_STANDIN})
  set_tests_properties(windows.loopback_exchange PROPERTIES LABELS windows TIMEOUT 300)
endif()

# HTTP authentication through SSPI: its tests and their peers.
include(${PROJECT_SOURCE_DIR}/cmake/TzSspi.cmake)
