# Shared part of the board toolchains: Debian's cross compiler for KORVANE_TARGET_TRIPLE and
# that architecture's libraries installed beside the native ones through multiarch
# (scripts/bootstrap --cross). Headers that are the same on every architecture come from the
# native -dev packages in /usr/include.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${KORVANE_TARGET_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${KORVANE_TARGET_TRIPLE}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${KORVANE_TARGET_TRIPLE})

# Libraries and CMake packages of the target live under /usr/lib/<triple>; the build
# machine's own programs (pkg-config, qemu) are used as they are.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_IGNORE_PATH /usr/lib/x86_64-linux-gnu /lib/x86_64-linux-gnu)

# pkg-config reads only the target's .pc files, and the project's own for the libraries whose
# -dev package cannot be installed beside its native copy (see pkgconfig/).
set(ENV{PKG_CONFIG_LIBDIR}
    "/usr/lib/${KORVANE_TARGET_TRIPLE}/pkgconfig:/usr/share/pkgconfig:${CMAKE_CURRENT_LIST_DIR}/pkgconfig/${KORVANE_TARGET_TRIPLE}")
set(ENV{PKG_CONFIG_PATH} "")

# Test programs run under qemu-user, started explicitly: the loader and the libraries are the
# target's multiarch packages, as on a Debian board.
find_program(KORVANE_QEMU ${KORVANE_QEMU_NAME})
if(KORVANE_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KORVANE_QEMU})
endif()
