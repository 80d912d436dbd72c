# The Windows zip, made with `cpack` in the Windows build: torvexa-<version>-win64.zip, holding one
# folder of the same name. The Debian packages come from debian/ (dpkg-buildpackage).
if(NOT WIN32)
  return()
endif()

set(CPACK_PACKAGE_NAME torvexa)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "Torvexa-Team")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "reverse the bit order of every byte of a file")
set(CPACK_GENERATOR ZIP)
include(CPack)
