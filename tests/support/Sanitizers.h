// Whether this code is built under AddressSanitizer or ThreadSanitizer (with
// g++ or clang++). Those sanitizers replace the allocator and intercept
// calls, so tests that count allocations or interpose calls, and memory
// limits, do not apply to such a build.
//
// KESTRO_TEST_SANITIZED is 1 or 0, for #if; kSanitized the same for code.
#pragma once

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KESTRO_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KESTRO_TEST_SANITIZED 1
#endif
#endif
#ifndef KESTRO_TEST_SANITIZED
#define KESTRO_TEST_SANITIZED 0
#endif

namespace TestSupport {

inline constexpr bool kSanitized = KESTRO_TEST_SANITIZED != 0;

}  // namespace TestSupport
