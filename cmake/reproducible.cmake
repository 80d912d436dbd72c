# The same sources give the same bytes wherever and whenever they are built: the debug
# information names files relative to the source tree and the build tree instead of by their
# absolute paths, and the Windows linker writes no time stamp into the .exe. A build whose
# CXXFLAGS already map the source tree (Debian's dpkg-buildflags does) keeps that map, and the
# build tree is mapped beside it: the compiler's working directory, Debian's obj-<triplet> inside
# the source tree, would otherwise stand before every file name addr2line gives.
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  if(NOT CMAKE_CXX_FLAGS MATCHES "-f(file|debug)-prefix-map=")
    add_compile_options("-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.")
  endif()
  # GCC tries the map given last first, so the build tree, often inside the source tree, goes
  # last, after CXXFLAGS too.
  add_compile_options("-ffile-prefix-map=${PROJECT_BINARY_DIR}=.")
endif()
if(MINGW)
  add_link_options(LINKER:--no-insert-timestamp)
endif()
