# Installation: headers, static libraries, commands, man pages and bash
# completion; the CMake package Ostrel (targets Ostrel::Ravek,
# Ostrel::RavekOstrel and Ostrel::Ostrel), the pkg-config file ostrel.pc, and a Debian package
# through CPack.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The foundation's and the classes' headers land in include/libRavek;
# programs include them as <libRavek/RavekIpv4Routes.hh> or
# "RavekOstrelASes.hh" alike. The headers of ostrel/FOLDER land in
# include/ostrel/FOLDER and are included as <ostrel/database/Database.hh>, as
# inside the project. The public headers only (cmake/OstrelHeaders.cmake).
set(OSTREL_INSTALL_HEADERS ${CMAKE_INSTALL_INCLUDEDIR}/libRavek)
install(FILES ${OSTREL_PUBLIC_HEADERS} DESTINATION ${OSTREL_INSTALL_HEADERS})
foreach(hdr ${OSTREL_PUBLIC_ROOM_HEADERS})
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${hdr})
  get_filename_component(dir ${rel} DIRECTORY)
  install(FILES ${hdr} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${dir})
endforeach()
target_include_directories(Ravek PUBLIC $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>
                                        $<INSTALL_INTERFACE:${OSTREL_INSTALL_HEADERS}>)

install(TARGETS Ravek RavekOstrel Ostrel EXPORT OstrelTargets ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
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
# The systemd unit of ostrel serve (cmake/systemd/ostrel.service), installed
# with the service and not enabled.
if(OSTREL_SERVICE)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/systemd/ostrel.service DESTINATION lib/systemd/system)
endif()

# cpack -G DEB: ostrel_<version>_<arch>.deb carries the commands and
# everything programs need to build against the libraries (every install rule
# without a component); python3-ostrel_<version>_<arch>.deb the Python
# package (component python), when the build makes it.
set(CPACK_PACKAGE_NAME ostrel)
set(CPACK_PACKAGE_VENDOR "Ostrel")
set(CPACK_PACKAGE_CONTACT "Ostrel maintainers <ostrel@localhost>")
# Each Debian description starts with its own summary line: CPack would put
# a common summary before both.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The settings below are ostrel's; python3-ostrel overrides some of them.
set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_NAME ostrel)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "${PROJECT_DESCRIPTION}\n\
ostrel build turns RouteViews prefix-to-AS files and MRT RIB dumps of both\n\
families into one memory-mapped Ostrel database; ostrel answers from it\n\
which ASes originate an address or prefix and which prefixes an AS\n\
announced, writes router prefix lists for a set of ASes (Cisco, Junos,\n\
BIRD and others) and exports the table. mkostreldb builds the two\n\
coalesced IPv4 databases ipv42as.db and as2ipv4.db.\n\
The static libraries libRavek, libRavekOstrel and libOstrel, their headers, the CMake\n\
package Ostrel and ostrel.pc are included for programs that link them.")
# Depends: the shared libraries the commands (and the Python module) load, as
# dpkg-shlibdeps finds them. Building against the static libraries also needs
# their headers.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "zlib1g-dev, libbz2-dev, nlohmann-json3-dev, libxxhash-dev")
if(OSTREL_PYTHON)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-ostrel)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
  set(CPACK_DEBIAN_PYTHON_DESCRIPTION
      "Python module for Ostrel routing-table databases\n\
The module ostrel opens an Ostrel database (written by ostrel build) and\n\
answers from Python which ASes originate an address or prefix and which\n\
prefixes an AS announced, for IPv4 and IPv6, with the calls of pyasn\n\
(lookup, get_as_prefixes, get_as_size) and bulk lookups over lists and\n\
NumPy arrays.")
  # The extension is built for one interpreter's ABI (Debian's python3 of
  # this minor version), so the package depends on that range, as Debian's
  # own extension packages do; the shared libraries it loads come from
  # dpkg-shlibdeps.
  math(EXPR next_minor "${Python3_VERSION_MINOR} + 1")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
      "python3 (>= ${Python3_VERSION_MAJOR}.${Python3_VERSION_MINOR}~), python3 (<< ${Python3_VERSION_MAJOR}.${next_minor})")
  # The databases are written by the ostrel command; NumPy only for
  # lookup_many() on arrays.
  set(CPACK_DEBIAN_PYTHON_PACKAGE_RECOMMENDS ostrel)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SUGGESTS python3-numpy)
  # Bytecode made on installation and removed before removal, as Debian's
  # Python packages do (py3compile, py3clean).
  set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/python3-ostrel/postinst
                                                ${CMAKE_CURRENT_LIST_DIR}/python3-ostrel/prerm)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_STRICT_PERMISSION ON)
endif()
include(CPack)
