# Cross-building for Debian arm64 (aarch64) with Debian's cross compiler
# against an arm64 system root of Debian's packages (scripts/arm64-sysroot.sh):
# configure with -DCMAKE_SYSROOT=that root.
# The show must be the same bits as on x86_64, so every file, Allegro's too,
# is compiled the way x86_64 compiles it: no fused multiply-add (aarch64 GCC
# contracts a*b+c into one rounding by default, x86_64 without -mfma cannot)
# and a signed plain char (aarch64's is unsigned).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_C_FLAGS_INIT "-ffp-contract=off -fsigned-char")
set(CMAKE_CXX_FLAGS_INIT "-ffp-contract=off -fsigned-char")
if(NOT CMAKE_SYSROOT)
  message(FATAL_ERROR "arm64/toolchain.cmake: no CMAKE_SYSROOT (scripts/arm64.sh makes one)")
endif()
# programs from this machine; libraries and headers of arm64 only
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
# pkg-config reads the root's .pc files (and Allegro's, installed under its
# /usr/local) and puts the root in front of the paths they name
set(ENV{PKG_CONFIG_LIBDIR}
  ${CMAKE_SYSROOT}/usr/local/lib/pkgconfig:${CMAKE_SYSROOT}/usr/lib/aarch64-linux-gnu/pkgconfig:${CMAKE_SYSROOT}/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_SYSROOT_DIR} ${CMAKE_SYSROOT})
set(ENV{PKG_CONFIG_PATH} "")
# the package's architecture (packaging/)
set(STRIKK_DEBIAN_ARCH arm64)
# configuration checks that run what they build (Allegro's) run it under
# qemu-user, which takes the dynamic loader and libraries from the root
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static -L ${CMAKE_SYSROOT})
# Allegro is linked statically here: the programs' own driver lists (as
# _system_driver_list) take the place of the library's, as they do over
# Debian's shared library; the first definition, the program's, is kept
set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wl,--allow-multiple-definition")
