# Cross-compiles for 32-bit x86 Linux (g++-i686-linux-gnu); the tests run
# under qemu-i386.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CORE_CROSS_TRIPLET i686-linux-gnu)
set(CORE_CROSS_QEMU qemu-i386)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
