# Cross-compiles for 64-bit ARM Linux (g++-aarch64-linux-gnu); the tests
# run under qemu-aarch64.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CORE_CROSS_TRIPLET aarch64-linux-gnu)
set(CORE_CROSS_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
