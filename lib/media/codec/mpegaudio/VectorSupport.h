// What the vector kernels of the decoder share: the x86 intrinsics and a guard around
// AVX-512 code. Each kernel has a portable twin; the vector versions are chosen once
// at run time when the processor has the instructions.
#ifndef QRN_MEDIA_CODEC_MPEGAUDIO_VECTORSUPPORT_H
#define QRN_MEDIA_CODEC_MPEGAUDIO_VECTORSUPPORT_H

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QRN_MPEGAUDIO_AVX2 1
#endif

// GCC 12's AVX-512 headers trip -Wuninitialized inside their own inline functions
// (undefined pass-through operands); the warning does not concern the code using them.
#if defined(__GNUC__) && !defined(__clang__)
#define QRN_MPEGAUDIO_AVX512_BEGIN                                                                         \
    _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wuninitialized\"")                 \
        _Pragma("GCC diagnostic ignored \"-Wmaybe-uninitialized\"")
#define QRN_MPEGAUDIO_AVX512_END _Pragma("GCC diagnostic pop")
#else
#define QRN_MPEGAUDIO_AVX512_BEGIN
#define QRN_MPEGAUDIO_AVX512_END
#endif

#endif
