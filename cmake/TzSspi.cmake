# HTTP authentication through SSPI in the Windows build (included by cmake/TzWindows.cmake): the
# tests of NTLM, Negotiate and single sign-on under wine64, against Apache's NTLM locations and
# the stand-in server on the Linux loopback. tests/windows/run-sspi-tests.sh starts the peers
# and runs the program; its GoogleTest lines count in the tier's closing line.
# Not run under Wine (with the reason; the tier prints these lines):
#   tests/windows/sspi_test.cc (single sign-on with NTLM) Wine has no domain logon whose password NTLM could use: run until SSPI refuses the step
#   tests/windows/sspi_test.cc (the Kerberos scheme word) no peer challenges with "Kerberos" (Apache offers Kerberos as Negotiate, which is tested)
add_executable(sspi_tests ${PROJECT_SOURCE_DIR}/tests/windows/sspi_test.cc)
target_link_libraries(sspi_tests PRIVATE tzc_static tz_win_test_support GTest::gtest
                                         GTest::gtest_main)
if(TZ_WINE64 AND CMAKE_SIZEOF_VOID_P EQUAL 8)
  add_test(NAME windows.sspi COMMAND ${PROJECT_SOURCE_DIR}/tests/windows/run-sspi-tests.sh
                                     ${TZ_WINE64} $<TARGET_FILE:sspi_tests>)
  set_tests_properties(windows.sspi PROPERTIES LABELS windows TIMEOUT 600
                       RESOURCE_LOCK auth_peers_ports)
endif()
