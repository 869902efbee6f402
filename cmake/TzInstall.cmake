# Install rules shared by every deliverable: where programs, manual pages and jars go under the
# chosen prefix (GNUInstallDirs), which package (install component) each file belongs to, and
# how an installed program finds libtzc.so wherever the prefix is. Install rules exist only when
# TZ_INSTALL is on (the release and debug builds); the sanitizer and fuzzing builds are never
# installed.
include(GNUInstallDirs)

# The install components, one per Debian package (cmake/TzPackage.cmake names the packages):
#   lib    the shared library and the documentation every user reads (doc/, examples)
#   dev    header, pkg-config file, CMake package files, section-3 manual pages
#   tools  the programs and their manual pages
#   java   tzc.jar, the Java example and the link that lets the JVM load the library
#   python the Python package (python/, when the tree has it)
set(TZ_COMPONENT_LIB lib)
set(TZ_COMPONENT_DEV dev)
set(TZ_COMPONENT_TOOLS tools)
set(TZ_COMPONENT_JAVA java)

# An installed program looks for the library beside it first ($ORIGIN-relative), so a copy
# installed under any prefix, even one moved afterwards, runs without LD_LIBRARY_PATH.
file(RELATIVE_PATH TZ_BIN_TO_LIB /tz/${CMAKE_INSTALL_BINDIR} /tz/${CMAKE_INSTALL_LIBDIR})
set(TZ_PROGRAM_RPATH "$ORIGIN/${TZ_BIN_TO_LIB}")

find_program(TZ_GZIP gzip REQUIRED)

# tz_install_manpage(<page> <component> [ALIASES <name>...])
# Installs a roff page named <name>.<section> (relative to the calling folder) into
# man/man<section>, compressed with gzip -9n as Debian wants it (no name or time stamp inside,
# so the package is reproducible). The page may name the version as @PROJECT_VERSION@. Each
# alias becomes a link <alias>.<section>.gz to the page, so `man <section> <alias>` opens it.
function(tz_install_manpage page component)
  if(NOT TZ_INSTALL)
    return()
  endif()
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "ALIASES")
  get_filename_component(page ${page} ABSOLUTE)
  if(NOT EXISTS ${page})
    message(FATAL_ERROR "tz_install_manpage: no manual page ${page}")
  endif()
  string(REGEX MATCH "[1-9]$" section ${page})
  if(NOT section)
    message(FATAL_ERROR "tz_install_manpage: ${page} does not end in a section number")
  endif()
  get_filename_component(name ${page} NAME)
  set(man_dir ${PROJECT_BINARY_DIR}/man)
  configure_file(${page} ${man_dir}/${name} @ONLY)
  add_custom_command(OUTPUT ${man_dir}/${name}.gz
                     COMMAND sh -c "${TZ_GZIP} -9n -c \"$1\" > \"$2\"" sh ${man_dir}/${name}
                             ${man_dir}/${name}.gz
                     DEPENDS ${man_dir}/${name}
                     COMMENT "Compressing the manual page ${name}"
                     VERBATIM)
  string(MAKE_C_IDENTIFIER "tz_man_${name}" target)
  add_custom_target(${target} ALL DEPENDS ${man_dir}/${name}.gz)
  set(files ${man_dir}/${name}.gz)
  foreach(alias IN LISTS arg_ALIASES)
    # A relative link inside the build tree, installed as the link it is.
    file(CREATE_LINK ${name}.gz ${man_dir}/${alias}.${section}.gz SYMBOLIC)
    list(APPEND files ${man_dir}/${alias}.${section}.gz)
  endforeach()
  install(FILES ${files} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section}
          COMPONENT ${component})
endfunction()

# tz_install_program(<target> [<manpage>])
# Installs an executable into the bin directory (component tools), or a jar built by add_jar
# into share/java as <name>-<version>.jar with the link <name>.jar (component java), and its
# manual page (see tz_install_manpage).
function(tz_install_program target)
  if(NOT TZ_INSTALL)
    return()
  endif()
  get_target_property(jar ${target} JAR_FILE)
  if(jar)
    # Debian's Java layout: the jar named with its version, and the plain name as a link to it.
    set(component ${TZ_COMPONENT_JAVA})
    get_filename_component(jar_name ${jar} NAME_WE)
    set(versioned ${jar_name}-${PROJECT_VERSION}.jar)
    install(FILES ${jar} DESTINATION ${CMAKE_INSTALL_DATADIR}/java RENAME ${versioned}
            COMPONENT ${component})
    file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/jar-link)
    file(CREATE_LINK ${versioned} ${CMAKE_CURRENT_BINARY_DIR}/jar-link/${jar_name}.jar SYMBOLIC)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/jar-link/${jar_name}.jar
            DESTINATION ${CMAKE_INSTALL_DATADIR}/java COMPONENT ${component})
  else()
    set(component ${TZ_COMPONENT_TOOLS})
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "${TZ_PROGRAM_RPATH}")
    install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${component})
  endif()
  if(ARGC GREATER 1)
    tz_install_manpage(${ARGV1} ${component})
  endif()
endfunction()
