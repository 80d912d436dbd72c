# The Debian package, made with `cpack -G DEB` in a build directory.
set(TORVEXA_PACKAGE_MAINTAINER "Torvexa-Team <team@torvexa.invalid>"
    CACHE STRING "Maintainer named in the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME torvexa)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "Torvexa-Team")
set(CPACK_PACKAGE_CONTACT "${TORVEXA_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "reverse the bit order of every byte of a file")
set(CPACK_PACKAGE_DESCRIPTION
    "torvexa writes a copy of a file, or rewrites it in place, with the eight bits of every
byte in reverse order. It turns LSB-first data into MSB-first and back: firmware
images for serial flash, FPGA configuration bitstreams, captured serial-line data,
fax and raw image bits. An existing file is replaced only once its new content is
complete, so a full disk or an interrupted run never leaves a short file.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TORVEXA_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
