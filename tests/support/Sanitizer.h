// Whether the test runs with a sanitizer runtime (AddressSanitizer or
// ThreadSanitizer): such a runtime keeps locks and descriptors of its own
// and slows every step, so a few tests leave out what it cannot take.
#pragma once

namespace qrn { namespace test {

inline bool sanitizerRuntime()
{
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}

}}
