# The packages, made with `cpack` in a build directory: on Linux the Debian package and its
# torvexa-dbgsym companion with the debug symbols; in the Windows build the zip.
set(TORVEXA_PACKAGE_MAINTAINER "Torvexa-Team <team@torvexa.invalid>"
    CACHE STRING "Maintainer named in the Debian package")

set(CPACK_PACKAGE_NAME torvexa)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "Torvexa-Team")
set(CPACK_PACKAGE_CONTACT "${TORVEXA_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "reverse the bit order of every byte of a file")

if(WIN32)
  # torvexa-<version>-win64.zip, holding one folder of the same name.
  set(CPACK_GENERATOR ZIP)
  include(CPack)
  return()
endif()

# The Debian revision comes from the newest entry of debian/changelog, which must be about the
# version the project builds.
file(STRINGS debian/changelog newest_entry LIMIT_COUNT 1)
if(NOT newest_entry MATCHES "^torvexa \\(([^)-]+)-([^)]+)\\)")
  message(FATAL_ERROR "debian/changelog does not start with an entry 'torvexa (<version>-<revision>)'")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "debian/changelog's newest entry is for ${CMAKE_MATCH_1}, the project is ${PROJECT_VERSION}")
endif()
set(CPACK_DEBIAN_PACKAGE_RELEASE "${CMAKE_MATCH_2}")

set(CPACK_GENERATOR DEB)
# Lines of the extended description stay within 80 columns, as Debian's tools show them.
set(CPACK_PACKAGE_DESCRIPTION
    "torvexa writes a copy of a file, or rewrites it in place, with the eight
bits of every byte in reverse order. It turns LSB-first data into MSB-first
and back: firmware images for serial flash, FPGA configuration bitstreams,
captured serial-line data, fax and raw image bits. An existing file is
replaced only once its new content is complete, so a full disk or an
interrupted run never leaves a short file.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TORVEXA_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Strips the packaged binary and puts its debug information, under its build ID, into
# torvexa-dbgsym_<version>_<arch>.ddeb, so that an error report's address from an installed tool
# can be resolved.
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
set(CPACK_POST_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/repair_dbgsym.cmake")
include(CPack)
