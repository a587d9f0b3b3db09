// Vector (fixed size, packed) and VectorX (dynamic size): the host's shapes, indices and coordinates.
#pragma once

#include <dravel/Error.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace dravel {

// Fixed-size vector: exactly N packed elements (a Vector3u16 is 6 bytes).
template <typename T, std::size_t N>
class Vector {
public:
    // The empty braces value-initialise the array, so every component starts at zero.
    constexpr Vector() : m_values{} {}
    constexpr Vector(std::initializer_list<T> values) : m_values{}
    {
        std::size_t i = 0;
        for (auto v : values) {
            // Extra values are dropped and missing ones stay 0: a Vector3u16 from {1, 2} is {1, 2,
            // 0}, and from {1, 2, 3, 4} it is {1, 2, 3}.
            if (i < N) m_values[i++] = v;
        }
    }

    static constexpr Vector createUniform(T value)
    {
        Vector r;
        r.m_values.fill(value);
        return r;
    }

    // No bounds check; the index must be below N.
    constexpr T& operator[](std::size_t i) { return m_values[i]; }
    constexpr const T& operator[](std::size_t i) const { return m_values[i]; }
    static constexpr std::size_t size() { return N; }
    T* data() { return m_values.data(); }
    const T* data() const { return m_values.data(); }
    // Raw pointers, so VectorX can copy the N components by iterator range.
    T* begin() { return m_values.data(); }
    T* end() { return m_values.data() + N; }
    const T* begin() const { return m_values.data(); }
    const T* end() const { return m_values.data() + N; }

// Makes the compound form for a whole vector and for one scalar, plus binary forms that take the
// left operand by value and apply the compound form to that copy; for integer T, a divisor
// component of 0 in / or % is undefined.
#define DRAVEL_VECTOR_OP(op)                                                            \
    Vector& operator op##=(const Vector& o) { for (std::size_t i = 0; i < N; ++i) m_values[i] op##= o.m_values[i]; return *this; } \
    Vector& operator op##=(T s) { for (std::size_t i = 0; i < N; ++i) m_values[i] op##= s; return *this; }                        \
    friend Vector operator op(Vector a, const Vector& b) { return a op##= b; }           \
    friend Vector operator op(Vector a, T s) { return a op##= s; }
    DRAVEL_VECTOR_OP(+)
    DRAVEL_VECTOR_OP(-)
    DRAVEL_VECTOR_OP(*)
    DRAVEL_VECTOR_OP(/)
    DRAVEL_VECTOR_OP(%)
#undef DRAVEL_VECTOR_OP

    friend bool operator==(const Vector& a, const Vector& b) { return a.m_values == b.m_values; }
    friend bool operator!=(const Vector& a, const Vector& b) { return !(a == b); }

private:
    std::array<T, N> m_values;
};

// Dynamic-size vector: shapes, indices and region corners.
template <typename T>
class VectorX {
public:
    VectorX() = default;
    // Braces pick this constructor: VectorXu64{2, 3} holds the two components 2 and 3.
    VectorX(std::initializer_list<T> values) : m_values(values) {}
    explicit VectorX(std::vector<T> values) : m_values(std::move(values)) {}
    // Implicit, so a fixed Vector can be passed wherever a VectorX is expected; all N components
    // are copied.
    template <std::size_t N>
    VectorX(const Vector<T, N>& v) : m_values(v.begin(), v.end()) {}

    // Uses parentheses on std::vector, so the result is `count` copies of `value`:
    // createUniform(3, 0) is {0, 0, 0}, not the list {3, 0}.
    static VectorX createUniform(std::size_t count, T value) { return VectorX(std::vector<T>(count, value)); }

    // The fixed-size form of the first N components (missing ones are 0).
    template <std::size_t N>
    Vector<T, N> toFixed() const
    {
        Vector<T, N> r;
        // Longer vectors are cut short: {7, 8, 9}.toFixed<2>() gives {7, 8}.
        for (std::size_t i = 0; i < N && i < m_values.size(); ++i) r[i] = m_values[i];
        return r;
    }

    // Unchecked; at() is the checked form and throws dravel::Error.
    T& operator[](std::size_t i) { return m_values[i]; }
    const T& operator[](std::size_t i) const { return m_values[i]; }
    T& at(std::size_t i)
    {
        if (i >= m_values.size()) throw Error("Vector index out of bounds");
        return m_values[i];
    }
    const T& at(std::size_t i) const
    {
        if (i >= m_values.size()) throw Error("Vector index out of bounds");
        return m_values[i];
    }
    std::size_t size() const { return m_values.size(); }
    bool empty() const { return m_values.empty(); }
    T* data() { return m_values.data(); }
    const T* data() const { return m_values.data(); }
    auto begin() { return m_values.begin(); }
    auto end() { return m_values.end(); }
    auto begin() const { return m_values.begin(); }
    auto end() const { return m_values.end(); }
    void push_back(T v) { m_values.push_back(v); }
    // Positions are not checked: insert needs a position of at most size(), erase one below
    // size().
    void insert(std::size_t position, T v) { m_values.insert(m_values.begin() + static_cast<std::ptrdiff_t>(position), v); }
    void erase(std::size_t position) { m_values.erase(m_values.begin() + static_cast<std::ptrdiff_t>(position)); }
    const std::vector<T>& values() const { return m_values; }

    // Product of the components (1 for an empty vector); no overflow check.
    T product() const
    {
        T p = 1;
        // A shape {4, 3, 2} gives 24; unsigned components wrap modulo 2^64 on overflow.
        for (auto v : m_values) p *= v;
        return p;
    }

#define DRAVEL_VECTORX_OP(op)                                                           \
    VectorX& operator op##=(const VectorX& o)                                           \
    {                                                                                   \
        if (o.size() != size()) throw InvalidArgument("Vector sizes differ");           \
        for (std::size_t i = 0; i < m_values.size(); ++i) m_values[i] op##= o.m_values[i]; \
        return *this;                                                                   \
    }                                                                                   \
    VectorX& operator op##=(T s) { for (auto& v : m_values) v op##= s; return *this; }  \
    friend VectorX operator op(VectorX a, const VectorX& b) { return a op##= b; }       \
    friend VectorX operator op(VectorX a, T s) { return a op##= s; }
    DRAVEL_VECTORX_OP(+)
    DRAVEL_VECTORX_OP(-)
    DRAVEL_VECTORX_OP(*)
    DRAVEL_VECTORX_OP(/)
    DRAVEL_VECTORX_OP(%)
#undef DRAVEL_VECTORX_OP

    friend bool operator==(const VectorX& a, const VectorX& b) { return a.m_values == b.m_values; }
    // Compares lengths as well as components, so {1, 2} differs from {1, 2, 0}.
    friend bool operator!=(const VectorX& a, const VectorX& b) { return !(a == b); }

private:
    std::vector<T> m_values;
};

using VectorXu64 = VectorX<uint64_t>;
using VectorXi64 = VectorX<int64_t>;
using VectorXd = VectorX<double>;
using Vector2u64 = Vector<uint64_t, 2>;
using Vector3u64 = Vector<uint64_t, 3>;
using Vector2u16 = Vector<uint16_t, 2>;
using Vector3u16 = Vector<uint16_t, 3>;
using Vector2i64 = Vector<int64_t, 2>;
using Vector3d = Vector<double, 3>;

// Packing holds only while std::array adds no padding; this check fails the build if it ever does.
static_assert(sizeof(Vector3u16) == 6, "fixed-size vectors are exactly their elements");

} // namespace dravel
