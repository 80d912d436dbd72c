# The same sources give the same bytes wherever and whenever they are built: the debug
# information names files relative to the source tree and the build tree instead of by their
# absolute paths, and the Windows linker writes no time stamp into the .exe. A build whose
# CXXFLAGS already map the paths (Debian's dpkg-buildflags does) keeps its own map.
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang" AND NOT CMAKE_CXX_FLAGS MATCHES "-f(file|debug)-prefix-map=")
  # GCC tries the map given last first, so the build tree, often inside the source tree, goes last.
  add_compile_options("-ffile-prefix-map=${PROJECT_SOURCE_DIR}=." "-ffile-prefix-map=${PROJECT_BINARY_DIR}=.")
endif()
if(MINGW)
  add_link_options(LINKER:--no-insert-timestamp)
endif()
