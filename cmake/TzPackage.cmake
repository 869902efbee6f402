# What an installed tzc offers to other programs and to the system: the CMake package
# configuration (tzcConfig.cmake, its version file and the exported target tzc::tzc), the
# pkg-config file tzc.pc, the documentation, and the Debian package made by `cpack -G DEB`.
include(CMakePackageConfigHelpers)

set(TZ_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/tzc)
install(EXPORT tzcTargets NAMESPACE tzc:: DESTINATION ${TZ_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/tzcConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/tzcConfig.cmake
                              INSTALL_DESTINATION ${TZ_CMAKE_DIR})
# The library's ABI follows its SONAME, which changes with the major version only.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/tzcConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/tzcConfig.cmake ${PROJECT_BINARY_DIR}/tzcConfigVersion.cmake
        DESTINATION ${TZ_CMAKE_DIR})

# tzc.pc names the prefix the tree is installed under, which is known only when installing
# (`cmake --install --prefix` may choose another than the configured one), so it is written then.
set(TZ_PC_PREFIX "@TZ_PC_PREFIX@")
configure_file(${CMAKE_CURRENT_LIST_DIR}/tzc.pc.in ${PROJECT_BINARY_DIR}/tzc.pc.in @ONLY)
install(CODE "
  set(TZ_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  set(pc_dir \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig\")
  message(STATUS \"Installing: \${pc_dir}/tzc.pc\")
  configure_file(\"${PROJECT_BINARY_DIR}/tzc.pc.in\" \"\${pc_dir}/tzc.pc\" @ONLY)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${pc_dir}/tzc.pc\")")

file(GLOB tz_doc_pages ${PROJECT_SOURCE_DIR}/doc/*.md)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${tz_doc_pages} DESTINATION ${CMAKE_INSTALL_DOCDIR})
file(GLOB tz_examples ${PROJECT_SOURCE_DIR}/examples/*.tz)
install(FILES ${tz_examples} DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/data DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

# One Debian binary package holds the runtime library, the programs and the development files.
# Its dependencies are read from the binaries by dpkg-shlibdeps (package dpkg-dev). The package is
# staged with DESTDIR, so the install-time prefix, and with it tzc.pc, is /usr.
set(CPACK_PACKAGE_NAME tzc)
set(CPACK_PACKAGE_VENDOR "tzc developers")
set(TZ_PACKAGE_CONTACT "tzc developers <root@localhost>" CACHE STRING
    "Maintainer field of the Debian package")
set(CPACK_PACKAGE_CONTACT "${TZ_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "libtzc.so runs command strings against requests of the application server, with local "
    "variables, objects and an in-memory table engine. tzcmd runs command strings from the "
    "command line, tzlzh compresses files in the LZHUF stream format, tzpack makes the "
    "server's package files and tzinstall installs the server from them. The package also holds "
    "the C header, the CMake package configuration and the pkg-config file.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Lets dpkg-shlibdeps resolve the programs' libtzc.so.0 inside the package being built.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
include(CPack)
