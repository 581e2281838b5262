// Unsigned arithmetic that reports whether the exact result fits.
#pragma once

#include <concepts>
#include <limits>

// GCC and Clang turn their overflow builtins into the operation and one test
// of the carry or overflow flag; the standard forms below compute the same
// answers on any compiler, and tests compare the two.
#if defined(__has_builtin)
#if __has_builtin(__builtin_add_overflow) && __has_builtin(__builtin_mul_overflow)
#define MERLUX_HAS_OVERFLOW_BUILTINS 1
#endif
#endif

namespace merlux {

// *sum = a + b modulo 2^N; true when the exact sum does not fit.
template <std::unsigned_integral T>
constexpr bool add_overflows_portable(T a, T b, T* sum) noexcept {
    *sum = static_cast<T>(a + b);
    return *sum < a;  // a wrapped sum is a + b - 2^N < a
}

// *product = a * b modulo 2^N; true when the exact product does not fit.
template <std::unsigned_integral T>
constexpr bool multiply_overflows_portable(T a, T b, T* product) noexcept {
    *product = static_cast<T>(a * b);
    return b != 0 && a > std::numeric_limits<T>::max() / b;
}

template <std::unsigned_integral T>
constexpr bool add_overflows(T a, T b, T* sum) noexcept {
#if defined(MERLUX_HAS_OVERFLOW_BUILTINS)
    return __builtin_add_overflow(a, b, sum);
#else
    return add_overflows_portable(a, b, sum);
#endif
}

template <std::unsigned_integral T>
constexpr bool multiply_overflows(T a, T b, T* product) noexcept {
#if defined(MERLUX_HAS_OVERFLOW_BUILTINS)
    return __builtin_mul_overflow(a, b, product);
#else
    return multiply_overflows_portable(a, b, product);
#endif
}

}  // namespace merlux
