// Whether this build runs under AddressSanitizer, as GCC (__SANITIZE_ADDRESS__)
// and clang (__has_feature) each say so: what counts the heap steps aside
// there (the sanitizer's allocator keeps its own books).
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define DBINI_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DBINI_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef DBINI_ADDRESS_SANITIZER
#define DBINI_ADDRESS_SANITIZER 0
#endif

namespace rtl {
inline constexpr bool kAddressSanitizer = DBINI_ADDRESS_SANITIZER != 0;
} // namespace rtl
