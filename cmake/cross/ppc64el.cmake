# Debian ppc64el: 64-bit little-endian POWER, under qemu-user.
set(TORVEXA_CROSS_TRIPLE powerpc64le-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR ppc64le)
set(TORVEXA_CROSS_QEMU qemu-ppc64le)
include(${CMAKE_CURRENT_LIST_DIR}/../debian-cross.cmake)
