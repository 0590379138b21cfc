# The 32-bit hard-float board: cmake -S . -B build-armhf --toolchain cmake/toolchains/arm-linux-gnueabihf.cmake
set(CMAKE_SYSTEM_PROCESSOR arm)
set(KORVANE_TARGET_TRIPLE arm-linux-gnueabihf)
set(KORVANE_QEMU_NAME qemu-arm)
# GCC notes on this target that the passing of some arguments changed in GCC 7.1; every part
# of the board's build, libraries included, comes from GCC 12, so the note says nothing here.
set(CMAKE_CXX_FLAGS_INIT -Wno-psabi)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
