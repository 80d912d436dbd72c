# Cross build for 64-bit ARM Linux with Debian's g++-aarch64-linux-gnu; the unit tests and the
# tool run under qemu-user (Debian's qemu-user).
set(TORVEXA_CROSS_TRIPLE aarch64-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(TORVEXA_CROSS_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
