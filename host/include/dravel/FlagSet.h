// FlagSet: sets of capability flags for images, multi-images and streams.
#pragma once

#include <dravel/Enums.h>

#include <type_traits>

namespace dravel {

// A set of bit flags over a capability enumeration.
template <typename E>
class FlagSet {
public:
    using Bits = std::underlying_type_t<E>;

    constexpr FlagSet() = default;
    constexpr FlagSet(E flag) : m_bits(static_cast<Bits>(flag)) {} // implicit on purpose: support(READ)

    // True when every flag of `flags` is in the set (a combined value such as READ_SEEK included).
    constexpr bool has(FlagSet flags) const { return (m_bits & flags.m_bits) == flags.m_bits; }
    constexpr FlagSet& set(FlagSet flags) { m_bits |= flags.m_bits; return *this; }
    constexpr FlagSet& reset(FlagSet flags) { m_bits &= static_cast<Bits>(~flags.m_bits); return *this; }
    constexpr Bits bits() const { return m_bits; }
    constexpr bool empty() const { return m_bits == 0; }

    friend constexpr FlagSet operator|(FlagSet a, FlagSet b) { FlagSet r; r.m_bits = a.m_bits | b.m_bits; return r; }
    friend constexpr FlagSet operator&(FlagSet a, FlagSet b) { FlagSet r; r.m_bits = a.m_bits & b.m_bits; return r; }
    friend constexpr bool operator==(FlagSet a, FlagSet b) { return a.m_bits == b.m_bits; }

private:
    Bits m_bits = 0;
};

using ImageCapabilitySet = FlagSet<ImageCapability>;
using MultiImageCapabilitySet = FlagSet<MultiImageCapability>;
using StreamAccessCapabilitySet = FlagSet<StreamAccessCapability>;

} // namespace dravel
