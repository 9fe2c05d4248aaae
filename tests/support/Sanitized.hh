// Whether this program is built with AddressSanitizer: g++ says so with
// __SANITIZE_ADDRESS__, clang with __has_feature(address_sanitizer). Tests
// that would take minutes under it, or that measure memory its shadow and
// quarantine would swell, look at kSanitized.
#ifndef OSTREL_TEST_SANITIZED_HH
#define OSTREL_TEST_SANITIZED_HH

namespace OstrelTest {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
#else
inline constexpr bool kSanitized = false;
#endif

}  // namespace OstrelTest

#endif
