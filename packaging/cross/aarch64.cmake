# 64-bit ARM (cmake --preset static-aarch64): g++-aarch64-linux-gnu, run by qemu-aarch64-static.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(QUILLON_CROSS_TRIPLE aarch64-linux-gnu)
set(QUILLON_CROSS_QEMU aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu.cmake)
