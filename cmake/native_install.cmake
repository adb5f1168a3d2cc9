# What a Linux host developer receives from `cmake --install`: libkesnet.so
# with its soname links, kesnet.h and kesnet_posix.h, a CMake package
# (find_package(kesnet) gives kesnet::kesnet), a pkg-config file (kesnet.pc)
# and the documentation; `cpack` puts the same into two Debian packages,
# kesnet (the library) and kesnet-dev (what a host is built with).
#
# Only a build without the sanitizers installs: a library built with them
# would need their run-time libraries in every host that loads it.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

if(KESNET_SANITIZE)
    install(CODE "message(FATAL_ERROR \"kesnet: this build folder has the sanitizers (KESNET_SANITIZE=${KESNET_SANITIZE}); \"
        \"install from one configured with -DKESNET_SANITIZE=OFF -DCMAKE_BUILD_TYPE=Release\")")
    return()
endif()

install(TARGETS kesnet EXPORT kesnetTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT lib NAMELINK_COMPONENT dev
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${CMAKE_SOURCE_DIR}/include/kesnet.h ${CMAKE_SOURCE_DIR}/include/kesnet_posix.h
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)
install(EXPORT kesnetTargets NAMESPACE kesnet:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/kesnet COMPONENT dev)

# The DLL's package files, saying what this package holds; the version file
# takes Linux hosts of the same pointer size and refuses the others (a
# cross-build for Windows, a 32-bit build) with the reason.
set(KESNET_ARCH linux-${CMAKE_SYSTEM_PROCESSOR})
math(EXPR KESNET_BITS "${CMAKE_SIZEOF_VOID_P} * 8")
set(KESNET_PACKAGE_HOLDS "libkesnet.so for ${CMAKE_SYSTEM_NAME} ${CMAKE_SYSTEM_PROCESSOR}")
set(KESNET_PACKAGE_ADVICE "Any g++ or clang++ of the machine builds a host that uses the C++ classes.")
set(KESNET_LIBRARY_KIND "shared library")
set(KESNET_OTHER_SIZE_HINT "build the host for ${KESNET_BITS}-bit programs")
set(KESNET_OTHER_SYSTEM_HINT "on Windows use the package of the DLL")
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/kesnetConfig.cmake.in
    ${CMAKE_BINARY_DIR}/kesnetConfig.cmake
    INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/kesnet)
configure_file(${CMAKE_SOURCE_DIR}/cmake/kesnetConfigVersion.cmake.in
    ${CMAKE_BINARY_DIR}/kesnetConfigVersion.cmake @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/kesnetConfig.cmake ${CMAKE_BINARY_DIR}/kesnetConfigVersion.cmake
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/kesnet COMPONENT dev)

# kesnet.pc finds its prefix from where it lies, so that the tree may be
# installed or unpacked anywhere.
file(RELATIVE_PATH KESNET_PC_TO_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" KESNET_PC_TO_PREFIX "${KESNET_PC_TO_PREFIX}")
configure_file(${CMAKE_SOURCE_DIR}/cmake/kesnet.pc.in ${CMAKE_BINARY_DIR}/kesnet.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/kesnet.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)

install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT dev)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT dev)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kesnet)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "kesnet classroom network communication library")
set(CPACK_PACKAGE_CONTACT "kesnet developers <kesnet@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL lib dev)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_LIB_PACKAGE_NAME kesnet)
set(CPACK_DEBIAN_LIB_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_DEV_PACKAGE_NAME kesnet-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
# The library's own dependencies (libc, libstdc++, libcrypto) from
# dpkg-shlibdeps; kesnet-dev needs kesnet of the same version.
set(CPACK_DEBIAN_LIB_PACKAGE_SHLIBDEPS ON)
# Its shlibs file, and ldconfig run after it is installed or removed.
set(CPACK_DEBIAN_LIB_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
include(CPack)
cpack_add_component(lib DISPLAY_NAME "libkesnet.so"
    DESCRIPTION "The kesnet library for Linux hosts")
cpack_add_component(dev DISPLAY_NAME "kesnet development files" DEPENDS lib
    DESCRIPTION "kesnet.h, the CMake package, kesnet.pc and the documentation")
