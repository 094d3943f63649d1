# Cross-building for Debian arm64 (aarch64) with Debian's cross compiler and
# the arm64 libraries installed beside this machine's own (multiarch).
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
# programs from this machine; libraries and headers of arm64 only
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
# the package's architecture (packaging/)
set(STRIKK_DEBIAN_ARCH arm64)
# configuration checks that run what they build (Allegro's) run it under qemu-user
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static)
# Allegro is linked statically here: the programs' own driver lists (as
# _system_driver_list) take the place of the library's, as they do over
# Debian's shared library; the first definition, the program's, is kept
set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wl,--allow-multiple-definition")
