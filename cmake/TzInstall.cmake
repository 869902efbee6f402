# Install rules shared by every deliverable: where programs, manual pages and jars go under the
# chosen prefix (GNUInstallDirs), and how an installed program finds libtzc.so wherever the prefix
# is. Install rules exist only when TZ_INSTALL is on (the release and debug builds); the sanitizer
# and fuzzing builds are never installed.
include(GNUInstallDirs)

# An installed program looks for the library beside it first ($ORIGIN-relative), so a copy
# installed under any prefix, even one moved afterwards, runs without LD_LIBRARY_PATH.
file(RELATIVE_PATH TZ_BIN_TO_LIB /tz/${CMAKE_INSTALL_BINDIR} /tz/${CMAKE_INSTALL_LIBDIR})
set(TZ_PROGRAM_RPATH "$ORIGIN/${TZ_BIN_TO_LIB}")

# tz_install_program(<target> [<manpage>])
# Installs an executable into the bin directory, or a jar built by add_jar into share/java, and
# its manual page (a roff file named <name>.<section>, relative to the calling folder) into
# man/man<section>.
function(tz_install_program target)
  if(NOT TZ_INSTALL)
    return()
  endif()
  get_target_property(jar ${target} JAR_FILE)
  if(jar)
    install(FILES ${jar} DESTINATION ${CMAKE_INSTALL_DATADIR}/java)
  else()
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "${TZ_PROGRAM_RPATH}")
    install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
  if(ARGC GREATER 1)
    get_filename_component(page ${ARGV1} ABSOLUTE)
    if(NOT EXISTS ${page})
      message(FATAL_ERROR "tz_install_program(${target}): no manual page ${page}")
    endif()
    string(REGEX MATCH "[1-9]$" section ${page})
    if(NOT section)
      message(FATAL_ERROR "tz_install_program(${target}): ${page} does not end in a section number")
    endif()
    # The page may name the version as @PROJECT_VERSION@.
    get_filename_component(name ${page} NAME)
    configure_file(${page} ${PROJECT_BINARY_DIR}/man/${name} @ONLY)
    install(FILES ${PROJECT_BINARY_DIR}/man/${name} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
  endif()
endfunction()
