# 64-bit POWER, little-endian (cmake --preset static-ppc64le): g++-powerpc64le-linux-gnu, run by
# qemu-ppc64le-static.
set(CMAKE_SYSTEM_PROCESSOR ppc64le)
set(QUILLON_CROSS_TRIPLE powerpc64le-linux-gnu)
set(QUILLON_CROSS_QEMU ppc64le)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu.cmake)
