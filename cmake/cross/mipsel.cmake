# Debian mipsel: 32-bit little-endian MIPS, under qemu-user.
set(TORVEXA_CROSS_TRIPLE mipsel-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR mipsel)
set(TORVEXA_CROSS_QEMU qemu-mipsel)
include(${CMAKE_CURRENT_LIST_DIR}/../debian-cross.cmake)
