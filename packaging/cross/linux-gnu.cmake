# The part of the cross toolchains that every target shares (included by aarch64.cmake and
# ppc64le.cmake, which name the target first): Debian's cross compiler g++-<triple>, its C library
# under /usr/<triple>, and the user-mode emulator qemu-<arch>-static (package qemu-user-static),
# through which CTest, the test discovery and the end-to-end tests start the target's programs.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_CXX_COMPILER ${QUILLON_CROSS_TRIPLE}-g++)
set(CMAKE_C_COMPILER ${QUILLON_CROSS_TRIPLE}-gcc)  # GoogleTest's build enables C as well
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/qemu-${QUILLON_CROSS_QEMU}-static)

# Libraries and headers from the target's tree only; programs (the emulator, the build's tools)
# from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${QUILLON_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
