# The programs of the Windows build, included by TzWindows.cmake once the library's targets are
# there: the same sources as on Linux with the Windows side of their seams (*_win.cc).

# The installer and the package maker share only the base layer (files below a folder handle,
# the registry, CreateProcessW).
set(tz_installer_dir ${PROJECT_SOURCE_DIR}/installer)
add_library(tz_installer STATIC
            ${tz_installer_dir}/dir_fd.cc ${tz_installer_dir}/dir_fd_win.cc
            ${tz_installer_dir}/install_program.cc ${tz_installer_dir}/installer_text.cc
            ${tz_installer_dir}/machine_environment.cc
            ${tz_installer_dir}/machine_environment_win.cc ${tz_installer_dir}/package_reader.cc
            ${tz_installer_dir}/package_writer.cc ${tz_installer_dir}/server_program_win.cc
            ${tz_installer_dir}/tz_package.cc)
target_include_directories(tz_installer PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(tz_installer PUBLIC tzc_base ntdll user32 advapi32)
add_executable(tzinstall ${tz_installer_dir}/main.cc)
add_executable(tzpack ${PROJECT_SOURCE_DIR}/tools/tzpack/tzpack.cc)
foreach(program tzinstall tzpack)
  target_link_libraries(${program} PRIVATE tz_installer)
  target_include_directories(${program} PRIVATE ${PROJECT_SOURCE_DIR}/include)
endforeach()

# tzcmd's tables of local commands and connect-string keys are written by a small program linked
# with the library's internals. It runs on the build machine, so it comes from a native build of
# that one target beside this one (compiler cache shared; built once).
include(ExternalProject)
# One native build serves both Windows presets.
set(tz_host_dir ${PROJECT_BINARY_DIR}/../windows-host)
set(tz_host_list_commands ${tz_host_dir}/tools/tzcmd/tzcmd_list_commands)
ExternalProject_Add(
  tz_host_tools
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${tz_host_dir}
  CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release -DTZ_TESTS=OFF -DTZ_BENCH=OFF -DTZ_INSTALL=OFF
  BUILD_COMMAND ${CMAKE_COMMAND} --build ${tz_host_dir} --target tzcmd_list_commands
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS ${tz_host_list_commands}
  BUILD_ALWAYS ON
  EXCLUDE_FROM_ALL ON)
set(tzcmd_dir ${PROJECT_SOURCE_DIR}/tools/tzcmd)
set(tzcmd_generated ${PROJECT_BINARY_DIR}/tzcmd_generated)
add_custom_command(
  OUTPUT ${tzcmd_generated}/local_command_names.h
  COMMAND ${CMAKE_COMMAND} -E make_directory ${tzcmd_generated}
  COMMAND ${tz_host_list_commands} ${tzcmd_generated}/local_command_names.h
          ${PROJECT_SOURCE_DIR}/doc/commands.md
  DEPENDS tz_host_tools ${PROJECT_SOURCE_DIR}/doc/commands.md
  COMMENT "Listing the local commands and their parameters for tzcmd"
  VERBATIM)

# tzcmd and tzd see only tzc.h and link only tzc.dll; until the library's target is there they
# are compiled (object libraries) but not linked.
add_library(tzcmd_objs OBJECT
            ${tzcmd_dir}/tzcmd.cc ${tzcmd_dir}/tzcmd_win.cc ${tzcmd_dir}/completion.cc
            ${tzcmd_dir}/command_text.cc ${tzcmd_dir}/history_file.cc
            ${tzcmd_dir}/history_file_win.cc ${tzcmd_dir}/trace_mask.cc
            ${PROJECT_SOURCE_DIR}/tools/common/arguments_win.cc
            ${tzcmd_generated}/local_command_names.h)
target_include_directories(tzcmd_objs PRIVATE ${tzcmd_dir} ${tzcmd_generated}
                           ${PROJECT_SOURCE_DIR}/tools/common ${PROJECT_SOURCE_DIR}/include)
set(tzd_dir ${PROJECT_SOURCE_DIR}/console)
add_library(tzd_objs OBJECT
            ${tzd_dir}/tzd.cc ${tzd_dir}/console.cc ${tzd_dir}/console_win.cc
            ${tzd_dir}/options.cc ${tzd_dir}/task.cc
            ${PROJECT_SOURCE_DIR}/tools/common/arguments_win.cc)
target_include_directories(tzd_objs PRIVATE ${tzd_dir} ${PROJECT_SOURCE_DIR}/tools/common
                           ${PROJECT_SOURCE_DIR}/include)
if(TARGET tzc)
  add_executable(tzcmd $<TARGET_OBJECTS:tzcmd_objs>)
  add_executable(tzd $<TARGET_OBJECTS:tzd_objs>)
  foreach(program tzcmd tzd)
    target_link_libraries(${program} PRIVATE tzc shell32)
  endforeach()
  # Windows finds a program's DLLs beside it: tzc.dll is copied there.
  add_custom_command(TARGET tzcmd POST_BUILD
                     COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:tzc>
                             $<TARGET_FILE_DIR:tzcmd>
                     VERBATIM)
endif()

if(NOT TZ_TESTS OR NOT TZ_WINE64 OR NOT CMAKE_SIZEOF_VOID_P EQUAL 8)
  return()
endif()
# The installer on the registry: a stand-in server program records how it was started.
add_executable(tz_fake_server ${PROJECT_SOURCE_DIR}/tests/windows/fake_server.cc)
target_link_options(tz_fake_server PRIVATE -municode)
add_test(NAME windows.tzinstall_registry
         COMMAND ${PROJECT_SOURCE_DIR}/tests/windows/tzinstall_registry.sh ${TZ_WINE64}
                 $<TARGET_FILE:tzpack> $<TARGET_FILE:tzinstall> $<TARGET_FILE:tz_fake_server>)
set_tests_properties(windows.tzinstall_registry PROPERTIES LABELS windows TIMEOUT 300)
if(TARGET tzcmd)
  add_test(NAME windows.programs_local
           COMMAND ${PROJECT_SOURCE_DIR}/tests/windows/programs_local.sh ${TZ_WINE64}
                   $<TARGET_FILE:tzcmd> $<TARGET_FILE:tzd>
                   ${PROJECT_SOURCE_DIR}/tests/console/tzd_help.expected)
  set_tests_properties(windows.programs_local PROPERTIES LABELS windows TIMEOUT 300)
endif()
