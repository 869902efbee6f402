# tzcx.dll, the ActiveX control, in the Windows build: its type library compiled from the IDL by
# widl (from mingw-w64-tools; the system's IDL files come from libwine-dev, stdole2.tlb from
# Wine's library folder), embedded as a resource; the COM server over the control's logic,
# linked against tzc.dll.
enable_language(RC)

if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(tz_widl_prefix x86_64-w64-mingw32)
  set(tz_widl_arch --win64)
else()
  set(tz_widl_prefix i686-w64-mingw32)
  set(tz_widl_arch --win32)
endif()
find_program(TZ_WIDL ${tz_widl_prefix}-widl NO_CMAKE_FIND_ROOT_PATH REQUIRED)
find_path(TZ_WINE_IDL_DIR oaidl.idl PATHS /usr/include/wine/wine/windows NO_CMAKE_FIND_ROOT_PATH
          NO_DEFAULT_PATH)
find_path(TZ_WINE_TLB_DIR stdole2.tlb
          PATHS /usr/lib/x86_64-linux-gnu/wine/x86_64-windows /usr/lib/wine/x86_64-windows
          NO_CMAKE_FIND_ROOT_PATH NO_DEFAULT_PATH)
if(NOT TZ_WINE_IDL_DIR OR NOT TZ_WINE_TLB_DIR)
  message(FATAL_ERROR "tzcx needs the IDL files of libwine-dev and Wine's stdole2.tlb "
                      "(scripts/install-deps.sh installs them)")
endif()

set(tz_activex_src ${PROJECT_SOURCE_DIR}/activex)
set(tz_activex_gen ${PROJECT_BINARY_DIR}/activex)
file(MAKE_DIRECTORY ${tz_activex_gen})
add_custom_command(
  OUTPUT ${tz_activex_gen}/tzcx_idl.h ${tz_activex_gen}/tzcx.tlb ${tz_activex_gen}/tzcx_idl_i.c
  COMMAND ${TZ_WIDL} ${tz_widl_arch} -I${TZ_WINE_IDL_DIR} -L${TZ_WINE_TLB_DIR}
          -h -H ${tz_activex_gen}/tzcx_idl.h -t -T ${tz_activex_gen}/tzcx.tlb
          -u -U ${tz_activex_gen}/tzcx_idl_i.c ${tz_activex_src}/tzcx.idl
  DEPENDS ${tz_activex_src}/tzcx.idl
  COMMENT "widl: the type library TZCXLib"
  VERBATIM)
add_custom_target(tzcx_typelib DEPENDS ${tz_activex_gen}/tzcx_idl.h ${tz_activex_gen}/tzcx.tlb)

# The control's logic, the same file the Linux build tests.
add_library(tzcx_logic STATIC ${tz_activex_src}/tzcx_control.cc)
target_include_directories(tzcx_logic PUBLIC ${tz_activex_src} ${PROJECT_SOURCE_DIR}/include)

# The COM server's objects; the resource script embeds the type library made above.
add_library(tzcx_com OBJECT ${tz_activex_src}/tzcx_module.cc ${tz_activex_src}/tzcx_ctrl.cc
                            ${tz_activex_src}/tzcx_proppage.cc ${tz_activex_gen}/tzcx_idl_i.c
                            ${tz_activex_src}/tzcx.rc)
add_dependencies(tzcx_com tzcx_typelib)
target_include_directories(tzcx_com PRIVATE ${tz_activex_src} ${tz_activex_gen}
                                            ${PROJECT_SOURCE_DIR}/include)
set_source_files_properties(${tz_activex_src}/tzcx.rc PROPERTIES
                            OBJECT_DEPENDS "${tz_activex_gen}/tzcx.tlb;${tz_activex_src}/tzcx.bmp")
target_compile_definitions(tzcx_com PRIVATE UNICODE _UNICODE)
# COM interfaces are released through Release, never deleted through a base class.
target_compile_options(tzcx_com PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Wno-non-virtual-dtor>)

if(TARGET tzc)
  add_library(tzcx SHARED $<TARGET_OBJECTS:tzcx_com> ${tz_activex_src}/tzcx.def)
  set_target_properties(tzcx PROPERTIES PREFIX "" OUTPUT_NAME tzcx)
  target_link_libraries(tzcx PRIVATE tzcx_logic tzc ole32 oleaut32 uuid gdi32 user32 advapi32)
  target_link_options(tzcx PRIVATE -Wl,--enable-stdcall-fixup)
endif()

# Tests, defined once the Windows test helpers exist (at the end of the configuration): the
# logic's tests under wine64 beside tzc.dll, and the OLE container program that
# tests/windows/run-tzcx-tests.sh runs after registering the control.
function(tz_activex_tests)
  if(NOT TZ_TESTS OR NOT TARGET tzcx)
    return()
  endif()
  tz_windows_tests(activex_tests tzcx_logic ${PROJECT_SOURCE_DIR}/tests/activex/tzcx_control_test.cc)
  target_link_libraries(activex_tests PRIVATE tzc)
  add_custom_command(TARGET activex_tests POST_BUILD
                     COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:tzc>
                             $<TARGET_FILE_DIR:activex_tests>)
  add_executable(tzcx_container_test ${PROJECT_SOURCE_DIR}/tests/windows/tzcx/tzcx_container_test.cc
                                     ${tz_activex_gen}/tzcx_idl_i.c)
  add_dependencies(tzcx_container_test tzcx_typelib tzcx)
  target_include_directories(tzcx_container_test PRIVATE ${tz_activex_gen})
  target_compile_definitions(tzcx_container_test PRIVATE UNICODE _UNICODE)
  target_compile_options(tzcx_container_test PRIVATE
                         $<$<COMPILE_LANGUAGE:CXX>:-Wno-non-virtual-dtor>)
  target_link_libraries(tzcx_container_test PRIVATE GTest::gtest GTest::gtest_main ole32 oleaut32
                                                    uuid gdi32 user32 advapi32)
endfunction()
cmake_language(DEFER CALL tz_activex_tests)
