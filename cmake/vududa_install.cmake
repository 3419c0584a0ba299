# The kit installed for door authors (the component "dev"): both libraries, the
# public headers, a pkg-config file and a CMake package, so that
# find_package(vududa CONFIG) gives vududa::vududa (shared) and
# vududa::vududa_static.
include(CMakePackageConfigHelpers)

install(TARGETS vududa vududa_shared EXPORT vududaTargets COMPONENT dev
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY include/vududa DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)
install(EXPORT vududaTargets NAMESPACE vududa:: COMPONENT dev
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/vududa)

configure_package_config_file(cmake/vududaConfig.cmake.in
                              ${CMAKE_CURRENT_BINARY_DIR}/vududaConfig.cmake
                              INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/vududa)
# A minor version adds only, so any 2.y answers a request for 2.x with x <= y.
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/vududaConfigVersion.cmake
                                 VERSION ${VUDUDA_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/vududaConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/vududaConfigVersion.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/vududa COMPONENT dev)

# pkg-config: "vududa" links the shared library; --static adds what the archive needs.
# The prefix is found from the file's own place, so the tree may be moved (and
# cmake --install --prefix and the package agree).
file(RELATIVE_PATH VUDUDA_PC_UP /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" VUDUDA_PC_UP "${VUDUDA_PC_UP}")
configure_file(cmake/vududa.pc.in ${CMAKE_CURRENT_BINARY_DIR}/vududa.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/vududa.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)
# The author's guide, the kit's architecture, the licence and the example doors.
install(FILES doc/authors-guide.md doc/architecture.md LICENSE
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/vududa COMPONENT dev)
install(DIRECTORY examples/ DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/vududa/examples COMPONENT dev)
