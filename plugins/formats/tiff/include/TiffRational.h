// TiffRational: the range of TIFF rationals, and the number handed to libtiff so that it writes a valid fraction.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

// The largest numerator or denominator of an unsigned and of a signed TIFF rational.
inline constexpr double UNSIGNED_RATIONAL_LIMIT = std::numeric_limits<uint32_t>::max();
inline constexpr double SIGNED_RATIONAL_LIMIT = std::numeric_limits<int32_t>::max();

// Whether a magnitude is one that a rational of this limit holds: 0, or from 1/limit to limit.
inline bool isInRationalRange(double magnitude, double limit)
{
    return magnitude == 0 || (magnitude <= limit && magnitude >= 1 / limit);
}

// libtiff keeps a rational as a 32-bit float, and writes a float above the limit as limit/0 and
// one below 1/limit as 0/limit. A value in the rational's range whose float falls outside it
// (4294967295 becomes 2^32) is moved to the neighbouring float, which is inside: the value then
// loses no more than any other rational does to the float.
inline double storableRational(double value, double limit)
{
    const double magnitude = std::abs(value);
    if (magnitude == 0 || !isInRationalRange(magnitude, limit))
        return value;
    float stored = static_cast<float>(magnitude);
    if (stored > limit)
        stored = std::nextafter(stored, 0.0f);
    else if (stored < 1 / limit)
        stored = std::nextafter(stored, std::numeric_limits<float>::infinity());
    return std::copysign(static_cast<double>(stored), value);
}
