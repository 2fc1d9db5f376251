#pragma once
// What this machine may refuse a test: a privilege or a feature of its kernel (a user or mount
// namespace, a mount, chroot, ptrace, a seccomp filter, the switch to another user, a resource
// limit, a file of /proc). A container's seccomp profile, a security module, a sysctl or a kernel
// built without the feature answers with one of a few errnos; a test that meets one skips with
// the reason (SkippedCases). Any other failure of the same request is a fault, and fails the test.

#include <string>

namespace quillon::testing {

// EPERM, EACCES, ENOSYS, EINVAL (a feature the kernel lacks, a user it cannot map) and ENOSPC (no
// user namespace left to make).
bool is_refusal(int error);

// "this machine refuses WHAT: its error" when `error` is a refusal; "" otherwise.
std::string refusal(const std::string& what, int error);

// The same for the message of a command that names its error in words (unshare, mount): "" when
// `said` names no refusal.
std::string refusal_in(const std::string& what, const std::string& said);

}  // namespace quillon::testing
