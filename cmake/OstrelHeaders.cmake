# The public headers: installed (cmake/OstrelInstall.cmake) and each compiled
# on its own by the HeadersSelfContained check (tests/CMakeLists.txt). A new
# header goes in one of the two lists below; configuring stops on a header
# in neither.
set(OSTREL_PUBLIC_HEADERS)
foreach(name
    RavekAddressFamily RavekAnnouncedRoutes RavekAtomicFile RavekBZ2IO RavekBZ2IOCapable
    RavekCoalesce RavekContainerIO RavekDescriptorIO RavekDescriptorIOCapable RavekFileIO
    RavekFileIOCapable RavekGZIO RavekGZIOCapable RavekIOUtils RavekIpv4Address RavekIpv4Prefix
    RavekIpv4Routes RavekIpv6Address RavekIpv6Prefix RavekLpmIndex RavekOriginIndex RavekOriginSets RavekPrefixRanges
    RavekStreamIO RavekStreamIOCapable RavekStreamedLengthCapable RavekSysLogger)
  list(APPEND OSTREL_PUBLIC_HEADERS ${PROJECT_SOURCE_DIR}/include/libRavek/${name}.hh)
endforeach()
foreach(name
    RavekOstrelAS2Ipv4NetDb RavekOstrelASInfo RavekOstrelASes RavekOstrelAsNames RavekOstrelBuild RavekOstrelCommandMain
    RavekOstrelCompressedText RavekOstrelDatabase RavekOstrelDbFile RavekOstrelDbFileWriter RavekOstrelDbFormat
    RavekOstrelIpv4LpmIndex RavekOstrelIpv4Net2ASDb RavekOstrelLineReader RavekOstrelLookup RavekOstrelMmdbWriter RavekOstrelMrtReader
    RavekOstrelOutput RavekOstrelPrefixList RavekOstrelPrefixListBuild RavekOstrelQueryEngine RavekOstrelReports RavekOstrelRouteViewsReport)
  list(APPEND OSTREL_PUBLIC_HEADERS ${PROJECT_SOURCE_DIR}/classes/include/${name}.hh)
endforeach()

# Implementation details of the libraries, never installed: the RouteViews
# line scanner, the gzip reader behind the loader, and the reader of either
# family built on the scanner (used by the commands inside the project).
set(OSTREL_PRIVATE_HEADERS ${PROJECT_SOURCE_DIR}/classes/include/RavekOstrelRouteViewsScanner.hh
                           ${PROJECT_SOURCE_DIR}/classes/include/RavekOstrelGzipText.hh
                           ${PROJECT_SOURCE_DIR}/classes/include/RavekOstrelRouteViewsReader.hh)

file(GLOB ostrel_all_headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/include/libRavek/*.hh
                                               ${PROJECT_SOURCE_DIR}/classes/include/*.hh)
foreach(hdr ${OSTREL_PUBLIC_HEADERS} ${OSTREL_PRIVATE_HEADERS})
  if(NOT EXISTS ${hdr})
    message(FATAL_ERROR "cmake/OstrelHeaders.cmake lists a missing header: ${hdr}")
  endif()
endforeach()
foreach(hdr ${ostrel_all_headers})
  if(NOT hdr IN_LIST OSTREL_PUBLIC_HEADERS AND NOT hdr IN_LIST OSTREL_PRIVATE_HEADERS)
    message(FATAL_ERROR "${hdr}: add it to the public or the private headers in cmake/OstrelHeaders.cmake")
  endif()
endforeach()
