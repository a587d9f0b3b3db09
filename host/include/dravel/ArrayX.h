// ArrayX: a dense N-dimensional array (first axis fastest), such as a tiling grid.
#pragma once

#include <dravel/Vector.h>

namespace dravel {

// N-dimensional array, first axis fastest.
template <typename T>
class ArrayX {
public:
    ArrayX() = default;
    // Every element starts value-initialised, and the element count is capped as checkedCount
    // shows.
    explicit ArrayX(const VectorX<uint64_t>& shape) : m_shape(shape), m_values(checkedCount(shape), T{}) {}

    const VectorX<uint64_t>& shape() const { return m_shape; }
    std::size_t elementCount() const { return m_values.size(); }
    T* buffer() { return m_values.data(); }
    const T* buffer() const { return m_values.data(); }

    // Both setAt and at throw InvalidArgument on an index of the wrong dimension or beyond any
    // extent.
    void setAt(const VectorX<uint64_t>& index, T value) { m_values[offset(index)] = value; }
    const T& at(const VectorX<uint64_t>& index) const { return m_values[offset(index)]; }

private:
    static std::size_t checkedCount(const VectorX<uint64_t>& shape)
    {
        // An empty shape gives one element, and any zero extent gives none.
        uint64_t n = 1;
        for (auto s : shape) {
            // Checking against 2^40 / s before multiplying keeps n at most 2^40, so it never
            // overflows. Zero extents skip the check and leave n at 0. For shape {2^20, 2^21},
            // 2^20 > 2^19 throws.
            if (s != 0 && n > (uint64_t(1) << 40) / s) throw InvalidArgument("Array too large");
            n *= s;
        }
        return static_cast<std::size_t>(n);
    }
    std::size_t offset(const VectorX<uint64_t>& index) const
    {
        if (index.size() != m_shape.size()) throw InvalidArgument("Array index has the wrong dimension");
        // First axis fastest: for shape {4,3}, index {1,2} gives 1 + 2*4 = 9.
        uint64_t off = 0, stride = 1;
        for (std::size_t i = 0; i < index.size(); ++i) {
            if (index[i] >= m_shape[i]) throw InvalidArgument("Array index out of bounds");
            off += index[i] * stride;
            stride *= m_shape[i];
        }
        return static_cast<std::size_t>(off);
    }

    VectorX<uint64_t> m_shape;
    std::vector<T> m_values;
};

using ArrayXu64 = ArrayX<uint64_t>;

} // namespace dravel
