# What `cmake --install` carries. On Linux: the tool, its manual page and, in share/doc/torvexa,
# the licence and the changelog, gzipped. On Windows: one folder with torvexa.exe, the licence,
# the README and the manual rendered as HTML. The Debian package brings its own copyright file
# and changelog (debian/) and turns TORVEXA_INSTALL_DOCUMENTS off.
option(TORVEXA_INSTALL_DOCUMENTS "Install the licence and the changelog beside the manual" ON)
set(TORVEXA_DOCUMENTS "${TORVEXA_GENERATED}/documents")

if(WIN32)
  find_program(TORVEXA_MANDOC mandoc)
  if(NOT TORVEXA_MANDOC)
    message(FATAL_ERROR "mandoc renders the manual for the Windows package. On Debian: apt-get install mandoc")
  endif()
  add_custom_command(
    OUTPUT "${TORVEXA_DOCUMENTS}/torvexa.html"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${TORVEXA_DOCUMENTS}"
    COMMAND "${TORVEXA_MANDOC}" -T html -W warning "${TORVEXA_GENERATED}/torvexa.1" > "${TORVEXA_DOCUMENTS}/torvexa.html"
    DEPENDS "${TORVEXA_GENERATED}/torvexa.1"
    COMMENT "Rendering the manual as HTML"
    VERBATIM)
  add_custom_target(torvexa_documents ALL DEPENDS "${TORVEXA_DOCUMENTS}/torvexa.html")

  install(TARGETS torvexa RUNTIME DESTINATION .)
  install(FILES LICENSE README.md "${TORVEXA_DOCUMENTS}/torvexa.html" DESTINATION .)
  return()
endif()

find_program(TORVEXA_GZIP gzip REQUIRED)
# gzip -n leaves the name and time out of the header, so a rebuild gives the same bytes.
set(compressed "")
foreach(document IN ITEMS "${TORVEXA_GENERATED}/torvexa.1:torvexa.1" "${PROJECT_SOURCE_DIR}/doc/changelog:changelog")
  string(REPLACE ":" ";" parts "${document}")
  list(GET parts 0 source)
  list(GET parts 1 name)
  add_custom_command(
    OUTPUT "${TORVEXA_DOCUMENTS}/${name}.gz"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${TORVEXA_DOCUMENTS}"
    COMMAND "${TORVEXA_GZIP}" -9 -n -c "${source}" > "${TORVEXA_DOCUMENTS}/${name}.gz"
    DEPENDS "${source}"
    VERBATIM)
  list(APPEND compressed "${TORVEXA_DOCUMENTS}/${name}.gz")
endforeach()
add_custom_target(torvexa_documents ALL DEPENDS ${compressed})

install(TARGETS torvexa RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
# The compiler's version notes in .comment are of no use to anyone running the tool; Debian's own
# packages drop them too.
if(CMAKE_OBJCOPY)
  install(CODE "execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
                  \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/torvexa\"
                  COMMAND_ERROR_IS_FATAL ANY)")
endif()
install(FILES "${TORVEXA_DOCUMENTS}/torvexa.1.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
if(TORVEXA_INSTALL_DOCUMENTS)
  install(FILES LICENSE "${TORVEXA_DOCUMENTS}/changelog.gz" DESTINATION "${CMAKE_INSTALL_DOCDIR}")
endif()
