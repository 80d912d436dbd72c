# Debian i386: 32-bit x86. An x86-64 kernel with IA32 emulation runs the code itself, with the
# 32-bit C and C++ libraries of Debian's multilib packages (libc6-i386, lib32stdc++6). A kernel
# without it fails the exec with "Exec format error": the code then runs under qemu-user, linked
# statically, since qemu-i386 7.2 hangs in the first pthread_create of a dynamically linked i386
# program (a static one runs); the end-to-end tests, which start the tool as a process of the
# host, are then left out.
set(TORVEXA_CROSS_TRIPLE i686-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR i686)
execute_process(COMMAND /lib/ld-linux.so.2 --version RESULT_VARIABLE TORVEXA_I386_NOT_NATIVE OUTPUT_QUIET ERROR_QUIET)
if(TORVEXA_I386_NOT_NATIVE)
  set(TORVEXA_CROSS_QEMU qemu-i386)
  set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
endif()
include(${CMAKE_CURRENT_LIST_DIR}/../debian-cross.cmake)
