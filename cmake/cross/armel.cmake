# Debian armel: 32-bit ARM (ARMv5TE, soft float), under qemu-user.
set(TORVEXA_CROSS_TRIPLE arm-linux-gnueabi)
set(CMAKE_SYSTEM_PROCESSOR armv5te)
set(TORVEXA_CROSS_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/../debian-cross.cmake)
