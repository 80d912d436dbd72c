# Debian s390x: 64-bit IBM Z, big-endian, under qemu-user.
set(TORVEXA_CROSS_TRIPLE s390x-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(TORVEXA_CROSS_QEMU qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/../debian-cross.cmake)
