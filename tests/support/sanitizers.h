#pragma once
// QUILLON_UNDER_ASAN is 1 in a build with the address sanitizer, whose allocator cannot live under
// a small address-space limit.

#if defined(__SANITIZE_ADDRESS__)
#define QUILLON_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUILLON_UNDER_ASAN 1
#endif
#endif
