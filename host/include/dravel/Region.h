// RegionX and Region: boxes of an N-dimensional grid, by origin and size.
#pragma once

#include <dravel/Vector.h>

#include <utility>

namespace dravel {

// A box of an N-dimensional grid: origin and size per axis.
template <typename T>
class RegionX {
public:
    RegionX() = default;
    RegionX(VectorX<T> origin, VectorX<T> size) : m_origin(std::move(origin)), m_size(std::move(size))
    {
        // Throws InvalidArgument when the two vectors have different lengths: origin {0, 0} with
        // size {4} is rejected, while two empty vectors make a region with no axes.
        if (m_origin.size() != m_size.size()) throw InvalidArgument("Region origin and size differ in dimension");
    }
    RegionX(const RegionX&) = default;
    RegionX(RegionX&&) noexcept = default;
    RegionX& operator=(const RegionX&) = default;
    RegionX& operator=(RegionX&& other) noexcept
    {
        // Each vector is moved on its own, so `other` keeps moved-from vectors and should only be
        // reassigned or destroyed.
        m_origin = std::move(other.m_origin);
        m_size = std::move(other.m_size);
        return *this;
    }
    ~RegionX() = default;

    // The region of a whole shape.
    static RegionX createFullRegion(const VectorX<T>& shape) { return RegionX(VectorX<T>::createUniform(shape.size(), 0), shape); }

    const VectorX<T>& origin() const { return m_origin; }
    const VectorX<T>& size() const { return m_size; }
    std::size_t dimensionCount() const { return m_size.size(); }
    const VectorX<T>& min() const { return m_origin; }
    // Coordinates of the last element (origin + size - 1); meaningless for an empty region.
    VectorX<T> max() const
    {
        VectorX<T> r = m_origin;
        // For origin {2, 3} and size {4, 5} this gives {5, 7}; a size of 0 with an unsigned T
        // wraps below the origin.
        for (std::size_t i = 0; i < r.size(); ++i) r[i] = m_origin[i] + m_size[i] - 1;
        return r;
    }
    bool isEmpty() const
    {
        // An axis of size 0 makes the region empty; a region with no axes passes this test, yet
        // its elementCount() is 1.
        for (auto s : m_size)
            if (s == 0) return true;
        return false;
    }
    // Product of the sizes, with the same lack of an overflow check as VectorX::product.
    T elementCount() const { return m_size.product(); }

    // True when `other` lies entirely inside this region (same dimension count required).
    bool contains(const RegionX& other) const
    {
        if (other.dimensionCount() != dimensionCount()) return false;
        for (std::size_t i = 0; i < dimensionCount(); ++i) {
            if (other.m_origin[i] < m_origin[i]) return false;
            if (other.m_size[i] > m_size[i]) return false;
            // Compares offsets rather than end coordinates, so no origin + size sum is formed; the
            // two earlier checks keep both differences non-negative for unsigned T. With this
            // origin 10 and size 10, another of size 5 fits at origin 15 (5 > 5 is false) but not
            // at 16 (6 > 5).
            if (other.m_origin[i] - m_origin[i] > m_size[i] - other.m_size[i]) return false;
        }
        return true;
    }
    bool contains(const VectorX<T>& index) const
    {
        if (index.size() != dimensionCount()) return false;
        for (std::size_t i = 0; i < dimensionCount(); ++i)
            if (index[i] < m_origin[i] || index[i] - m_origin[i] >= m_size[i]) return false;
        return true;
    }

    // The overlap of two regions; size 0 on every axis where they do not meet.
    RegionX intersection(const RegionX& other) const
    {
        if (other.dimensionCount() != dimensionCount()) throw InvalidArgument("Regions differ in dimension");
        VectorX<T> o = m_origin, s = m_size;
        for (std::size_t i = 0; i < dimensionCount(); ++i) {
            // Per axis, the later start and the earlier end bound the overlap: [0, 10) and [5, 20)
            // give origin 5, size 5; [0, 4) and [6, 9) give lo 6, hi 4, so origin 6 and size 0.
            T lo = std::max(m_origin[i], other.m_origin[i]);
            T hi = std::min(m_origin[i] + m_size[i], other.m_origin[i] + other.m_size[i]);
            o[i] = lo;
            s[i] = hi > lo ? hi - lo : 0;
        }
        return RegionX(o, s);
    }

    friend bool operator==(const RegionX& a, const RegionX& b) { return a.m_origin == b.m_origin && a.m_size == b.m_size; }
    friend bool operator!=(const RegionX& a, const RegionX& b) { return !(a == b); }

private:
    VectorX<T> m_origin;
    VectorX<T> m_size;
};

// Fixed-dimension region.
template <typename T, std::size_t N>
class Region {
public:
    Region() = default;
    Region(const Vector<T, N>& origin, const Vector<T, N>& size) : m_origin(origin), m_size(size) {}
    const Vector<T, N>& origin() const { return m_origin; }
    const Vector<T, N>& size() const { return m_size; }
    const Vector<T, N>& min() const { return m_origin; }
    // Subtracts 1 from each component through Vector's scalar operator, with the same wrap on a
    // zero size as RegionX::max.
    Vector<T, N> max() const { return m_origin + m_size - T(1); }
    // Goes through VectorX's constructor from a fixed Vector; both vectors have N components, so
    // the RegionX constructor's dimension check always passes.
    operator RegionX<T>() const { return RegionX<T>(VectorX<T>(m_origin), VectorX<T>(m_size)); }
    friend bool operator==(const Region& a, const Region& b) { return a.m_origin == b.m_origin && a.m_size == b.m_size; }
    friend bool operator!=(const Region& a, const Region& b) { return !(a == b); }

private:
    Vector<T, N> m_origin;
    Vector<T, N> m_size;
};

using RegionXu64 = RegionX<uint64_t>;
using Region2u64 = Region<uint64_t, 2>;

} // namespace dravel
