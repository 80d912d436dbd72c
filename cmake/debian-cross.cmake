# The common part of the cross builds for Linux with Debian's cross compilers (g++-<triple>): the
# toolchain file of each architecture sets TORVEXA_CROSS_TRIPLE, CMAKE_SYSTEM_PROCESSOR and, where
# the host cannot run the code itself, TORVEXA_CROSS_QEMU (the qemu-user program for it).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${TORVEXA_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${TORVEXA_CROSS_TRIPLE}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${TORVEXA_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
if(TORVEXA_CROSS_QEMU)
  # In the cache, where the check scripts of tests/package find it. The cross toolchain's own
  # libraries come first: where the target's Debian packages are installed too (multiarch, as a
  # cross-built package's dpkg-shlibdeps needs them), the loader would otherwise take their C
  # library, of another build than itself, and threads crash.
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TORVEXA_CROSS_QEMU} -L /usr/${TORVEXA_CROSS_TRIPLE}
      -E LD_LIBRARY_PATH=/usr/${TORVEXA_CROSS_TRIPLE}/lib
      CACHE STRING "The command that runs the programs of the build on this machine")
endif()
# GoogleTest is built from Debian's source package, since no build of it for the target is installed.
set(TORVEXA_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources to build the tests with")
