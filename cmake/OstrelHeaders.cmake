# The public headers: installed (cmake/OstrelInstall.cmake) and each compiled
# on its own by the HeadersSelfContained check (tests/CMakeLists.txt). A new
# header goes in one of the lists below; configuring stops on a header in
# none.
#   OSTREL_PUBLIC_HEADERS        include/libRavek and classes/include, installed
#                                flat in include/libRavek
#   OSTREL_PUBLIC_ROOM_HEADERS   ostrel/FOLDER/*.hh, installed as
#                                include/ostrel/FOLDER/*.hh
set(OSTREL_PUBLIC_HEADERS)
foreach(name
    RavekAddressFamily RavekAnnouncedRoutes RavekAtomicFile RavekBZ2IO RavekBZ2IOCapable
    RavekCoalesce RavekCommandMain RavekCompressedText RavekContainerIO RavekDecimal RavekDescriptorIO
    RavekDescriptorIOCapable RavekFailure RavekFileIO RavekFileIOCapable RavekGZIO RavekGZIOCapable RavekIOUtils
    RavekIpv4Address RavekIpv4Prefix RavekIpv4Routes RavekIpv6Address RavekIpv6Prefix RavekJsonMembers
    RavekLpmIndex RavekOriginIndex RavekOriginSets RavekPrefixRanges RavekReadableFile RavekRoaIndex RavekRouteViewsReport RavekSpecialPurpose
    RavekStreamIO RavekStreamIOCapable RavekStreamedLengthCapable RavekSysLogger)
  list(APPEND OSTREL_PUBLIC_HEADERS ${PROJECT_SOURCE_DIR}/include/libRavek/${name}.hh)
endforeach()
foreach(name RavekOstrelAS2Ipv4NetDb RavekOstrelASInfo RavekOstrelASes RavekOstrelIpv4Net2ASDb)
  list(APPEND OSTREL_PUBLIC_HEADERS ${PROJECT_SOURCE_DIR}/classes/include/${name}.hh)
endforeach()
set(OSTREL_PUBLIC_ROOM_HEADERS)
foreach(name
    inputs/AsNames inputs/InputKind inputs/IpasnReader inputs/MrtReader inputs/TableDate inputs/VrpReader
    database/Build database/Database database/DbFile database/DbFileWriter database/DbFormat database/History
    database/VrpSections
    queries/DatedLookup queries/JsonWriter queries/Lookup queries/MalformedQuery queries/Output queries/QueryEngine
    queries/Reports queries/Rpki queries/DatabaseReloader
    lists/ListBuilder lists/PrefixList
    exports/MmdbWriter
    bulk/BlockReader bulk/BulkEngine bulk/BulkLookup bulk/LineScan bulk/BulkReload
    bulk/AddressToken bulk/BulkAnnotate)
  list(APPEND OSTREL_PUBLIC_ROOM_HEADERS ${PROJECT_SOURCE_DIR}/ostrel/${name}.hh)
endforeach()

# Implementation details, never installed: the RouteViews line scanner and
# the one reading of RouteViews text, the reader of catalogue records behind
# ASInfo, ASes and the names reader, the builder's tables built on the
# scanner (used by the commands inside the project), the prefix-list
# writers' shared parts, and the ostrel command's own headers.
set(OSTREL_PRIVATE_HEADERS ${PROJECT_SOURCE_DIR}/include/libRavek/RavekRouteViewsScanner.hh
                           ${PROJECT_SOURCE_DIR}/include/libRavek/RavekCatalogueReader.hh
                           ${PROJECT_SOURCE_DIR}/ostrel/inputs/RouteViewsReader.hh
                           ${PROJECT_SOURCE_DIR}/ostrel/inputs/JsonText.hh
                           ${PROJECT_SOURCE_DIR}/ostrel/lists/Template.hh
                           ${PROJECT_SOURCE_DIR}/ostrel/lists/Writers.hh
                           ${PROJECT_SOURCE_DIR}/ostrel/command/Command.hh
                           ${PROJECT_SOURCE_DIR}/ostrel/command/DatabaseFault.hh)
# The service (ostrel serve), built only with Boost: never installed.
foreach(name LineBlocks Whois HttpRouter Metrics Server)
  list(APPEND OSTREL_PRIVATE_HEADERS ${PROJECT_SOURCE_DIR}/ostrel/service/${name}.hh)
endforeach()

file(GLOB ostrel_all_headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/include/libRavek/*.hh
                                               ${PROJECT_SOURCE_DIR}/classes/include/*.hh
                                               ${PROJECT_SOURCE_DIR}/ostrel/*/*.hh)
set(ostrel_listed ${OSTREL_PUBLIC_HEADERS} ${OSTREL_PUBLIC_ROOM_HEADERS} ${OSTREL_PRIVATE_HEADERS})
foreach(hdr ${ostrel_listed})
  if(NOT EXISTS ${hdr})
    message(FATAL_ERROR "cmake/OstrelHeaders.cmake lists a missing header: ${hdr}")
  endif()
endforeach()
foreach(hdr ${ostrel_all_headers})
  if(NOT hdr IN_LIST ostrel_listed)
    message(FATAL_ERROR "${hdr}: add it to the public or the private headers in cmake/OstrelHeaders.cmake")
  endif()
endforeach()
