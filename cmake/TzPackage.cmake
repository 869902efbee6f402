# What an installed tzc offers to other programs and to the system: the CMake package
# configuration (tzcConfig.cmake, its version file and the exported target tzc::tzc), the
# pkg-config file tzc.pc, the documentation, and the Debian packages made by `cpack -G DEB`, one
# per install component (cmake/TzInstall.cmake lists them).
include(CMakePackageConfigHelpers)

set(TZ_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/tzc)
install(EXPORT tzcTargets NAMESPACE tzc:: DESTINATION ${TZ_CMAKE_DIR} COMPONENT ${TZ_COMPONENT_DEV})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/tzcConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/tzcConfig.cmake
                              INSTALL_DESTINATION ${TZ_CMAKE_DIR})
# The library's ABI follows its SONAME, which changes with the major version only.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/tzcConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/tzcConfig.cmake ${PROJECT_BINARY_DIR}/tzcConfigVersion.cmake
        DESTINATION ${TZ_CMAKE_DIR} COMPONENT ${TZ_COMPONENT_DEV})

# tzc.pc names the prefix the tree is installed under, which is known only when installing
# (`cmake --install --prefix` may choose another than the configured one), so it is written then.
set(TZ_PC_PREFIX "@TZ_PC_PREFIX@")
configure_file(${CMAKE_CURRENT_LIST_DIR}/tzc.pc.in ${PROJECT_BINARY_DIR}/tzc.pc.in @ONLY)
install(CODE "
  set(TZ_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  set(pc_dir \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig\")
  message(STATUS \"Installing: \${pc_dir}/tzc.pc\")
  configure_file(\"${PROJECT_BINARY_DIR}/tzc.pc.in\" \"\${pc_dir}/tzc.pc\" @ONLY)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${pc_dir}/tzc.pc\")" COMPONENT ${TZ_COMPONENT_DEV})

# The documentation every user of the library reads (the command reference above all) goes with
# the library itself, which every other package depends on.
file(GLOB tz_doc_pages ${PROJECT_SOURCE_DIR}/doc/*.md)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${tz_doc_pages} DESTINATION ${CMAKE_INSTALL_DOCDIR}
        COMPONENT ${TZ_COMPONENT_LIB})
file(GLOB tz_examples ${PROJECT_SOURCE_DIR}/examples/*.tz)
install(FILES ${tz_examples} DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples
        COMPONENT ${TZ_COMPONENT_LIB})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/data DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples
        COMPONENT ${TZ_COMPONENT_LIB})

# The Debian packages, split like a C library's: the shared library alone (its package named
# after its SONAME), its development files, the programs, the Java binding and the Python
# package. Each lists the others it needs with the exact version, since they are built together.
set(TZ_DEB_MAINTAINER "tzc developers <tzc@example.org>" CACHE STRING
    "Maintainer field of the Debian packages (a real address: lintian refuses local ones)")
set(TZ_PACKAGE_CONTACT "${TZ_DEB_MAINTAINER}")
set(CPACK_PACKAGE_NAME tzc)
set(CPACK_PACKAGE_VENDOR "tzc developers")
set(CPACK_PACKAGE_CONTACT "${TZ_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# Dependencies on other libraries are read from the binaries by dpkg-shlibdeps (dpkg-dev).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The programs of tzc-tools find libtzc.so.0 in the library's own staging folder; their
# dependency on libtzc0 is the component dependency below.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
    ../${TZ_COMPONENT_LIB}/${CPACK_PACKAGING_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR})
# libtzc0 tells dpkg-shlibdeps of programs built elsewhere which package holds libtzc.so.0 (only
# that package has a shared library, so only it gets a shlibs file), and has the linker cache
# refreshed by the ldconfig trigger.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_LIB_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/debian/triggers)

set(CPACK_DEBIAN_LIB_PACKAGE_NAME libtzc0)
set(CPACK_DEBIAN_LIB_PACKAGE_SECTION libs)
string(CONCAT CPACK_COMPONENT_LIB_DESCRIPTION
    "client library of the application server\n"
    "libtzc.so runs command strings against requests of the application\n"
    "server, with local variables, objects and an in-memory table engine;\n"
    "other commands go to the server over HTTP, optionally with TLS, proxies\n"
    "and HTTP authentication.\n"
    ".\n"
    "This package holds the shared library and its documentation: the\n"
    "reference of the commands (commands.md), the file formats and sample\n"
    "sessions.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libtzc-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEV_DEPENDS ${TZ_COMPONENT_LIB})
string(CONCAT CPACK_COMPONENT_DEV_DESCRIPTION
    "client library of the application server (development files)\n"
    "libtzc.so runs command strings against requests of the application\n"
    "server.\n"
    ".\n"
    "This package holds what a program needs to be built against it: the C\n"
    "header tzc.h, the link libtzc.so, the pkg-config file tzc.pc, the CMake\n"
    "package (find_package(tzc), target tzc::tzc) and the manual page tzc(3).")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME tzc-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION net)
set(CPACK_COMPONENT_TOOLS_DEPENDS ${TZ_COMPONENT_LIB})
string(CONCAT CPACK_COMPONENT_TOOLS_DESCRIPTION
    "command-line tools of the tzc client library\n"
    "tzcmd runs command strings from the command line or a prompt, tzd shows\n"
    "the console of a server session, tzlzh compresses files in the LZHUF\n"
    "stream format, tzpack makes the server's package files and tzinstall\n"
    "installs the server from them. tzstandin is a stand-in application\n"
    "server on loopback for testing programs that use the library.")

set(CPACK_DEBIAN_JAVA_PACKAGE_NAME libtzc-java)
set(CPACK_DEBIAN_JAVA_PACKAGE_SECTION java)
set(CPACK_COMPONENT_JAVA_DEPENDS ${TZ_COMPONENT_LIB})
string(CONCAT CPACK_COMPONENT_JAVA_DESCRIPTION
    "Java binding of the tzc client library\n"
    "tzc.jar holds the classes com.tamzoware.tamzo.tzcj.Int and tzcfx.Int,\n"
    "whose native methods are in libtzc.so; the package links the library\n"
    "where the JVM loads it from by default. It also holds a small example\n"
    "program.")

set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-tzc)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
set(CPACK_COMPONENT_PYTHON_DEPENDS ${TZ_COMPONENT_LIB})
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3")
string(CONCAT CPACK_COMPONENT_PYTHON_DESCRIPTION
    "Python binding of the tzc client library\n"
    "A Python 3 package over the C API of libtzc.so: requests, command\n"
    "strings and their results.")

# Every package gets its copyright file and a changelog in its own documentation folder. This
# runs when the whole tree has been read, so that components whose folders come later (python/)
# are seen too; an install rule without a known component would make a package of its own, so
# it stops the configuration instead.
function(tz_package_docs)
  get_cmake_property(components COMPONENTS)
  set(known ${TZ_COMPONENT_LIB} ${TZ_COMPONENT_DEV} ${TZ_COMPONENT_TOOLS} ${TZ_COMPONENT_JAVA}
      python)
  # The changelog's date: SOURCE_DATE_EPOCH when set, so that packages can be rebuilt bit for bit.
  string(TIMESTAMP TZ_DEB_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
  foreach(component IN LISTS components)
    if(NOT component IN_LIST known)
      message(FATAL_ERROR "install component '${component}' has no package in TzPackage.cmake")
    endif()
    string(TOUPPER ${component} upper)
    set(TZ_DEB_PACKAGE ${CPACK_DEBIAN_${upper}_PACKAGE_NAME})
    set(dir ${PROJECT_BINARY_DIR}/debian/${TZ_DEB_PACKAGE})
    configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/copyright ${dir}/copyright @ONLY)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/changelog.in ${dir}/changelog @ONLY)
    execute_process(COMMAND ${TZ_GZIP} -9nf ${dir}/changelog RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "gzip ${dir}/changelog failed")
    endif()
    install(FILES ${dir}/copyright ${dir}/changelog.gz
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${TZ_DEB_PACKAGE} COMPONENT ${component})
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL tz_package_docs)
include(CPack)
