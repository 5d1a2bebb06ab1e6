# What `cmake --install` lays out, in three components (P is the prefix):
#
#   runtime  P/lib/libvaderavovoririz.so.1.2.1, its SONAME link .so.1 and the
#            .so link that hosts load plug-ins by
#   dev      P/include/vaderavovoririz/*.h, P/lib/cmake/vaderavovoririz/,
#            P/lib/pkgconfig/vaderavovoririz.pc
#   tools    P/bin/gatewayctl, its man page and bash completion, and the
#            stand-in host library with its headers in the private
#            P/lib/vaderavovoririz/
#
# A plain `cmake --install` installs runtime and dev. The tools component is
# left out unless asked for (--component tools): the stand-in libstsapi.so
# must never land where the real host library lives, so it only goes to the
# private directory, which nothing but gatewayctl's run path looks into.
#
# Each component also carries its Debian package's copyright and changelog
# in P/share/doc/<package>/.

set(VADER_PACKAGE_RUNTIME lib${PROJECT_NAME}${PROJECT_VERSION_MAJOR})
set(VADER_PACKAGE_DEV lib${PROJECT_NAME}-dev)
set(VADER_PACKAGE_TOOLS ${PROJECT_NAME}-tools)
set(VADER_LICENSE "Apache-2.0")
# The Debian revision of this version's packages: 1.2.1-1.
set(VADER_PACKAGE_RELEASE 1)
set(VADER_PACKAGE_VERSION ${PROJECT_VERSION}-${VADER_PACKAGE_RELEASE})
set(VADER_PACKAGE_CONTACT "vaderavovoririz-dev@example.org" CACHE STRING
  "Address of the packages' maintainer")
set(VADER_PACKAGE_MAINTAINER "The ${PROJECT_NAME} developers <${VADER_PACKAGE_CONTACT}>")
set(VADER_PRIVATE_LIBDIR ${CMAKE_INSTALL_LIBDIR}/${PROJECT_NAME})

install(TARGETS vaderavovoririz EXPORT vaderavovoririzTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT runtime
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vaderavovoririz COMPONENT dev)

# The stand-in host library, for gatewayctl only.
install(TARGETS stsapi
  LIBRARY DESTINATION ${VADER_PRIVATE_LIBDIR} COMPONENT tools EXCLUDE_FROM_ALL
  RUNTIME DESTINATION ${VADER_PRIVATE_LIBDIR} COMPONENT tools EXCLUDE_FROM_ALL
  ARCHIVE DESTINATION ${VADER_PRIVATE_LIBDIR} COMPONENT tools EXCLUDE_FROM_ALL)
install(FILES standins/stsapi/stsapi_standin.h standins/stsapi/downstream.h
  DESTINATION ${VADER_PRIVATE_LIBDIR}/include COMPONENT tools EXCLUDE_FROM_ALL)

# The CMake package: vaderavovoririz::vaderavovoririz.
set(VADER_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/vaderavovoririz)
install(EXPORT vaderavovoririzTargets NAMESPACE vaderavovoririz::
  DESTINATION ${VADER_CMAKE_DIR} COMPONENT dev)
include(CMakePackageConfigHelpers)
configure_package_config_file(cmake/vaderavovoririzConfig.cmake.in
  ${PROJECT_BINARY_DIR}/vaderavovoririzConfig.cmake
  INSTALL_DESTINATION ${VADER_CMAKE_DIR})
# A new major version comes with a new SONAME; so does the package's.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/vaderavovoririzConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/vaderavovoririzConfig.cmake
  ${PROJECT_BINARY_DIR}/vaderavovoririzConfigVersion.cmake
  DESTINATION ${VADER_CMAKE_DIR} COMPONENT dev)

# pkg-config: the prefix is found from the file's own place, so that the
# file is right wherever the tree is unpacked.
if(NOT WIN32)
  set(VADER_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
  file(RELATIVE_PATH VADER_PKGCONFIG_TO_PREFIX
    ${CMAKE_INSTALL_PREFIX}/${VADER_PKGCONFIG_DIR} ${CMAKE_INSTALL_PREFIX})
  string(REGEX REPLACE "/$" "" VADER_PKGCONFIG_TO_PREFIX "${VADER_PKGCONFIG_TO_PREFIX}")
  configure_file(cmake/vaderavovoririz.pc.in ${PROJECT_BINARY_DIR}/vaderavovoririz.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/vaderavovoririz.pc
    DESTINATION ${VADER_PKGCONFIG_DIR} COMPONENT dev)
endif()

# The copyright file and changelog of each package. The changelog is
# compressed without a time stamp (gzip -n) so that it is reproducible.
if(NOT WIN32)
  # The date of the changelog entry: SOURCE_DATE_EPOCH when set (scripts/
  # package.sh sets the commit's time), else now.
  string(TIMESTAMP VADER_PACKAGE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
  configure_file(packaging/copyright.in ${PROJECT_BINARY_DIR}/packaging/copyright @ONLY)
  configure_file(packaging/changelog.in ${PROJECT_BINARY_DIR}/packaging/changelog @ONLY)
  find_program(VADER_GZIP gzip REQUIRED)
  add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/packaging/changelog.Debian.gz
    COMMAND ${VADER_GZIP} -9n -c ${PROJECT_BINARY_DIR}/packaging/changelog
            > ${PROJECT_BINARY_DIR}/packaging/changelog.Debian.gz
    DEPENDS ${PROJECT_BINARY_DIR}/packaging/changelog
    VERBATIM)
  add_custom_target(vader_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/packaging/changelog.Debian.gz)
  foreach(component runtime dev tools)
    string(TOUPPER ${component} upper)
    set(exclude)
    if(component STREQUAL "tools")
      set(exclude EXCLUDE_FROM_ALL)
    endif()
    install(FILES ${PROJECT_BINARY_DIR}/packaging/copyright
                  ${PROJECT_BINARY_DIR}/packaging/changelog.Debian.gz
      DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${VADER_PACKAGE_${upper}}
      COMPONENT ${component} ${exclude})
  endforeach()
endif()
