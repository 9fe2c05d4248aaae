# Installation: headers, static libraries, commands, man pages and bash
# completion; the CMake package Ostrel (targets Ostrel::Ravek and
# Ostrel::RavekOstrel), the pkg-config file ostrel.pc, and a Debian package
# through CPack.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# Every header lands in include/libRavek; programs include them as
# <libRavek/RavekIpv4Routes.hh> or "RavekOstrelASes.hh" alike.
set(OSTREL_INSTALL_HEADERS ${CMAKE_INSTALL_INCLUDEDIR}/libRavek)
# The public headers only (cmake/OstrelHeaders.cmake).
install(FILES ${OSTREL_PUBLIC_HEADERS} DESTINATION ${OSTREL_INSTALL_HEADERS})
target_include_directories(Ravek PUBLIC $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>
                                        $<INSTALL_INTERFACE:${OSTREL_INSTALL_HEADERS}>)

install(TARGETS Ravek RavekOstrel EXPORT OstrelTargets ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
set(OSTREL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Ostrel)
install(EXPORT OstrelTargets NAMESPACE Ostrel:: DESTINATION ${OSTREL_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/OstrelConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/OstrelConfig.cmake INSTALL_DESTINATION ${OSTREL_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/OstrelConfigVersion.cmake COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/OstrelConfig.cmake ${PROJECT_BINARY_DIR}/OstrelConfigVersion.cmake
              ${CMAKE_CURRENT_LIST_DIR}/FindxxHash.cmake DESTINATION ${OSTREL_CMAKE_DIR})

# ostrel.pc finds the prefix from its own place, so it holds wherever the
# tree is installed (cmake --install --prefix, the Debian package).
file(RELATIVE_PATH OSTREL_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" OSTREL_PC_TO_PREFIX "${OSTREL_PC_TO_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/ostrel.pc.in ${PROJECT_BINARY_DIR}/ostrel.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/ostrel.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# Man pages, compressed as Debian installs them.
set(OSTREL_MAN_PAGES)
foreach(page mkostreldb.1 ostrel.1)
  set(gz ${PROJECT_BINARY_DIR}/man/${page}.gz)
  add_custom_command(OUTPUT ${gz}
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
                     COMMAND gzip -9n < ${PROJECT_SOURCE_DIR}/man/${page} > ${gz}
                     DEPENDS ${PROJECT_SOURCE_DIR}/man/${page} VERBATIM)
  list(APPEND OSTREL_MAN_PAGES ${gz})
endforeach()
add_custom_target(man-pages ALL DEPENDS ${OSTREL_MAN_PAGES})
install(FILES ${OSTREL_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# A small synthetic RouteViews file to try the commands on.
install(FILES ${PROJECT_SOURCE_DIR}/data/sample-pfx2as.gz ${PROJECT_SOURCE_DIR}/data/sample6-pfx2as.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/ostrel)
install(FILES ${PROJECT_SOURCE_DIR}/completions/ostrel
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)

# cpack -G DEB: one package, ostrel_<version>_<arch>.deb, carrying the
# commands and everything programs need to build against the libraries.
set(CPACK_PACKAGE_NAME ostrel)
set(CPACK_PACKAGE_VENDOR "Ostrel")
set(CPACK_PACKAGE_CONTACT "Ostrel maintainers <ostrel@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
# The first line of the Debian description is the summary above.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "mkostreldb turns a CAIDA RouteViews prefix-to-AS file into two compact\n\
databases; ostrel answers which ASes originate an address or prefix, which\n\
prefixes an AS originates, and builds coalesced prefix lists.\n\
The static libraries libRavek and libRavekOstrel, their headers, the CMake\n\
package Ostrel and ostrel.pc are included for programs that link them.")
# Depends: the shared libraries the commands load, as dpkg-shlibdeps finds
# them. Building against the static libraries also needs their headers.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "zlib1g-dev, libbz2-dev, nlohmann-json3-dev, libxxhash-dev")
include(CPack)
