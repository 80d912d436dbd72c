# Debian riscv64: 64-bit RISC-V, under qemu-user.
set(TORVEXA_CROSS_TRIPLE riscv64-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR riscv64)
set(TORVEXA_CROSS_QEMU qemu-riscv64)
include(${CMAKE_CURRENT_LIST_DIR}/../debian-cross.cmake)
