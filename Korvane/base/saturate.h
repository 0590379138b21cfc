// Float-to-unsigned conversion that saturates: negative or NaN gives 0, too large gives
// the type's maximum. Every set-point and reading that becomes an unsigned number goes
// through it, so no out-of-range float is ever converted with undefined behaviour.
#pragma once

#include <cmath>
#include <limits>
#include <type_traits>

template <typename U, typename F>
U saturate_cast(F value) {
    static_assert(std::is_unsigned<U>::value && std::is_floating_point<F>::value, "float to unsigned only");
    if (!(value > F(0))) return 0;  // also NaN
    constexpr long double top = static_cast<long double>(std::numeric_limits<U>::max());
    if (static_cast<long double>(value) >= top) return std::numeric_limits<U>::max();
    return static_cast<U>(value);  // truncates toward zero
}
