# Debian packages, one per install component (cmake/install.cmake), made by
# `cpack -G DEB` (scripts/package.sh):
#
#   libvaderavovoririz1      runtime: the shared object and its links
#   libvaderavovoririz-dev   dev: headers, CMake package, pkg-config file;
#                            depends on libvaderavovoririz1 of the same version
#   vaderavovoririz-tools    tools: gatewayctl, man page, completion and the
#                            private stand-in host; depends on the same
#
# Each package's library dependencies are computed by dpkg-shlibdeps. The
# plug-in's libstsapi.so is the host's and is left to it: the SONAME has no
# version, so dpkg-shlibdeps warns that it finds no package for it and the
# dependency is not declared.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VENDOR "The ${PROJECT_NAME} developers")
set(CPACK_PACKAGE_CONTACT ${VADER_PACKAGE_MAINTAINER})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime dev tools)
set(CPACK_COMPONENT_DEV_DEPENDS runtime)
set(CPACK_COMPONENT_TOOLS_DEPENDS runtime)

set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${VADER_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SOURCE ${PROJECT_NAME})
set(CPACK_DEBIAN_PACKAGE_RELEASE ${VADER_PACKAGE_RELEASE})
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The shlibs file of libvaderavovoririz1: programs built against this version
# need at least this version.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")

# CPackDeb puts any summary other than its own default before each component
# description; with its default, each package's synopsis is the first line of
# its own description below.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_NAME} built using CMake")

# The shared objects in /usr/lib are announced to the loader's cache by the
# ldconfig trigger. CPackDeb would otherwise write maintainer scripts that
# call ldconfig, in the tools package too (for the private stand-in, which
# the cache never holds); the packages' own scripts do nothing.
set(vader_maintainer_scripts
  ${PROJECT_SOURCE_DIR}/packaging/postinst ${PROJECT_SOURCE_DIR}/packaging/postrm)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA
  ${PROJECT_SOURCE_DIR}/packaging/triggers ${vader_maintainer_scripts})
set(CPACK_DEBIAN_TOOLS_PACKAGE_CONTROL_EXTRA ${vader_maintainer_scripts})
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${VADER_PACKAGE_RUNTIME})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
"storage-server gateway plug-in and transfer-drive configuration store
The shared object libvaderavovoririz.so.${PROJECT_VERSION_MAJOR} is a plug-in of the host storage
API library libstsapi: it serves storage servers named by a storage type,
expands the type into a chain of filter and provider plug-ins, and forwards
every server, LSU and image operation through the host. It also exports a
configuration store for transfer drives and local cache drives.
.
The host loads the plug-in by the name libvaderavovoririz.so, which this
package provides as a link beside the shared object.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME ${VADER_PACKAGE_DEV})
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEV_DESCRIPTION
"storage-server gateway plug-in - development files
Headers of the plug-in's records and entry table and of the transfer-drive
configuration store, the CMake package (find_package(vaderavovoririz)) and
the pkg-config file vaderavovoririz.pc.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME ${VADER_PACKAGE_TOOLS})
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
set(CPACK_COMPONENT_TOOLS_DESCRIPTION
"storage-server gateway plug-in - command line
gatewayctl shows how the plug-in translates server names, runs a whole host
session through the installed plug-in, and reads and writes the
transfer-drive and local cache drive configurations of a directory.
.
The host library under a session is a stand-in kept in the private
directory /usr/lib/${PROJECT_NAME}, where only gatewayctl looks for it.")

include(CPack)
