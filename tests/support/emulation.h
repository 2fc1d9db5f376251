#pragma once
// Whether the tests run under an emulator: in a cross build, qemu-user runs the test program and
// every run of quillon (QUILLON_EMULATOR names it; it is empty in a native build).
//
// The emulator keeps address-space limits (RLIMIT_AS) to itself: one set before it starts bounds
// its own mappings rather than the program's allocations, and one the program sets is not passed
// on to the kernel. The tests that run out of memory under such a limit are left to the native
// builds.

#include <vector>

namespace quillon::testing {

inline constexpr bool under_emulation = QUILLON_EMULATOR[0] != '\0';
inline constexpr const char* no_address_space_limit =
    "qemu-user does not apply an address-space limit to the program it runs";

// The emulator gives each of the program's real-time signals one of its host's, from the host's
// SIGRTMIN up; the host's C library keeps the lowest ones for itself, so the program's highest
// ones have none. Those the emulator neither sends (kill fails with EINVAL) nor delivers.
inline constexpr const char* real_time_signal_not_carried =
    "qemu-user has no host signal for this real-time signal: it neither sends nor delivers it";

// `signals` without the real-time signals that the emulator cannot send, found by sending each
// to this process while it is blocked. Every signal left out is a skipped case (SkippedCases):
// named on standard output with the reason, and recorded in the test's properties. A native build
// keeps them all.
std::vector<int> signals_the_emulator_carries(const std::vector<int>& signals);

}  // namespace quillon::testing
