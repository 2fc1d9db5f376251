#pragma once
// Whether the tests run under an emulator: in a cross build, qemu-user runs the test program and
// every run of quillon (QUILLON_EMULATOR names it; it is empty in a native build).
//
// The emulator keeps address-space limits (RLIMIT_AS) to itself: one set before it starts bounds
// its own mappings rather than the program's allocations, and one the program sets is not passed
// on to the kernel. The tests that run out of memory under such a limit are left to the native
// builds.

namespace quillon::testing {

inline constexpr bool under_emulation = QUILLON_EMULATOR[0] != '\0';
inline constexpr const char* no_address_space_limit =
    "qemu-user does not apply an address-space limit to the program it runs";

}  // namespace quillon::testing
