// Inlining that does not depend on the compiler's size estimate.
#pragma once

// For functions whose call would cost a good part of their work, in the
// places where the compiler's estimate is known to decide against them.
#if defined(__GNUC__) || defined(__clang__)
#define MERLUX_ALWAYS_INLINE inline __attribute__((always_inline))
#else
#define MERLUX_ALWAYS_INLINE inline
#endif

// For the encoder's writers that run once per value in the walk (an
// integer, a short string, a key, opening a container): small, and their
// calls would cost a good part of their work, so they are always inlined
// there, whatever the compiler's size estimate says.
#define MERLUX_PER_VALUE_INLINE MERLUX_ALWAYS_INLINE

// For what a hot loop calls rarely (a failure, an escape): kept out of the
// loop so that the loop stays small.
#if defined(__GNUC__) || defined(__clang__)
#define MERLUX_NOINLINE [[gnu::noinline]]
#elif defined(_MSC_VER)
#define MERLUX_NOINLINE __declspec(noinline)
#else
#define MERLUX_NOINLINE
#endif
