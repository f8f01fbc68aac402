// Whether the test runs with a sanitizer runtime (AddressSanitizer or
// ThreadSanitizer): such a runtime keeps locks and descriptors of its own
// and slows every step, so a few tests leave out what it cannot take.
// gcc names the sanitizer in a macro; clang tells it through __has_feature.
#pragma once

#if defined(__has_feature)
#define QRN_TEST_HAS_FEATURE(name) __has_feature(name)
#else
#define QRN_TEST_HAS_FEATURE(name) 0
#endif

namespace qrn { namespace test {

inline bool threadSanitizerRuntime()
{
#if defined(__SANITIZE_THREAD__) || QRN_TEST_HAS_FEATURE(thread_sanitizer)
    return true;
#else
    return false;
#endif
}

inline bool sanitizerRuntime()
{
#if defined(__SANITIZE_ADDRESS__) || QRN_TEST_HAS_FEATURE(address_sanitizer)
    return true;
#else
    return threadSanitizerRuntime();
#endif
}

}}
