# The part every Linux cross toolchain file shares: Debian's cross compiler
# for CORE_CROSS_TRIPLET (package g++-TRIPLET) and its sysroot
# /usr/TRIPLET, and qemu-user's emulator CORE_CROSS_QEMU (package
# qemu-user) to run what it builds: CTest's test programs, and through
# them the programs under test. Set both, then include this file.
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${CORE_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${CORE_CROSS_TRIPLET}-g++)

# The target's dynamic loader and libraries live in the sysroot; -L makes
# the emulator look there first. The loader still reads this machine's
# /etc/ld.so.cache, which may list a C library for the target's processor
# from another build (i386's libc6-i386 in /lib32): loaded beside the
# sysroot's loader it hangs the first fork. The library path puts the
# sysroot's libraries in front; programs of this machine that inherit it
# pass over libraries of another processor there.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CORE_CROSS_QEMU} -L /usr/${CORE_CROSS_TRIPLET}
  -E LD_LIBRARY_PATH=/usr/${CORE_CROSS_TRIPLET}/lib)

# Headers and libraries come from the sysroot only; the build tools (groff,
# dpkg-shlibdeps) are this machine's.
set(CMAKE_FIND_ROOT_PATH /usr/${CORE_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
