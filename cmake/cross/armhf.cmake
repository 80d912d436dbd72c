# Debian armhf: 32-bit ARM (ARMv7, hard float), under qemu-user.
set(TORVEXA_CROSS_TRIPLE arm-linux-gnueabihf)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(TORVEXA_CROSS_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/../debian-cross.cmake)
