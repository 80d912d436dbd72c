# Debian mips64el: 64-bit little-endian MIPS, under qemu-user.
set(TORVEXA_CROSS_TRIPLE mips64el-linux-gnuabi64)
set(CMAKE_SYSTEM_PROCESSOR mips64el)
set(TORVEXA_CROSS_QEMU qemu-mips64el)
include(${CMAKE_CURRENT_LIST_DIR}/../debian-cross.cmake)
