// The factor by which a timing bound of a test is widened in a sanitizer's tree. The plain
// tree asserts the bound as it stands (the factor is 1); AddressSanitizer and
// ThreadSanitizer make the plug-in slower (a key through the whole plug-in took about
// 0.5 ms natively and 1 ms under ThreadSanitizer), and their factor stays small enough
// that a freeze of seconds still fails the bound.
#pragma once

#if defined(__SANITIZE_THREAD__)
#define KORVANE_TEST_TSAN 1
#elif defined(__SANITIZE_ADDRESS__)
#define KORVANE_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KORVANE_TEST_TSAN 1
#elif __has_feature(address_sanitizer)
#define KORVANE_TEST_ASAN 1
#endif
#endif

#if defined(KORVANE_TEST_TSAN)
constexpr int kTimingAllowance = 3;
#elif defined(KORVANE_TEST_ASAN)
constexpr int kTimingAllowance = 2;
#else
constexpr int kTimingAllowance = 1;
#endif
