// Indexer: strides and element offsets of a dense buffer, with overflow checks.
#include <dravel/Indexer.h>

#include <dravel/Error.h>

#include <string>

namespace dravel {

namespace {

// Every stride, element count and byte-size product goes through here, so a shape too large for
// uint64 throws InvalidArgument instead of wrapping to a small value.
uint64_t checkedMultiply(uint64_t a, uint64_t b)
{
    uint64_t result = 0;
    if (__builtin_mul_overflow(a, b, &result)) throw InvalidArgument("Indexer shape too large");
    return result;
}

} // namespace

Indexer::Indexer() = default;

// Strides are column-major, with axis 0 contiguous. Shape {4,3,2} gives strides {1,4,12} and 24
// elements. An empty shape gives 1 element. A zero extent gives 0 elements, and every stride after
// it becomes 0: {2,0,3} gives strides {1,2,0}.
Indexer::Indexer(const VectorXu64& shape) : m_shape(shape), m_strides(VectorXu64::createUniform(shape.size(), 0))
{
    uint64_t stride = 1;
    for (std::size_t axis = 0; axis < shape.size(); ++axis) {
        m_strides[axis] = stride;
        stride = checkedMultiply(stride, shape[axis]);
    }
    m_elementCount = stride;
}

Indexer::Indexer(const VectorXu64& shape, const DataType& type) : Indexer(shape)
{
    m_elementSize = static_cast<uint64_t>(type.byteCount());
    // The product is thrown away. It only proves that the total byte size fits in uint64, while
    // m_elementCount stays in elements.
    checkedMultiply(m_elementCount, m_elementSize);
}

// dimensionOrder lists axes from fastest to slowest. Shape {4,3} with order {1,0} gives strides
// {3,1}.
Indexer::Indexer(const VectorXu64& shape, const std::vector<std::size_t>& dimensionOrder)
    : m_shape(shape), m_strides(VectorXu64::createUniform(shape.size(), 0))
{
    if (dimensionOrder.size() != shape.size())
        throw InvalidArgument("Indexer dimension order has " + std::to_string(dimensionOrder.size()) +
                              " axes for a shape of " + std::to_string(shape.size()));
    std::vector<bool> seen(shape.size(), false);
    uint64_t stride = 1;
    for (std::size_t axis : dimensionOrder) {
        // The size check above means that refusing out-of-range and repeated axes leaves each axis
        // appearing exactly once.
        if (axis >= shape.size() || seen[axis]) throw InvalidArgument("Indexer dimension order is not a permutation");
        seen[axis] = true;
        m_strides[axis] = stride;
        stride = checkedMultiply(stride, shape[axis]);
    }
    m_elementCount = stride;
}

uint64_t Indexer::offset(const VectorXu64& index) const
{
    if (index.size() != m_shape.size())
        throw InvalidArgument("Index of " + std::to_string(index.size()) + " axes for a shape of " +
                              std::to_string(m_shape.size()));
    uint64_t result = 0;
    // The result is in elements, not bytes. Callers scale it by the element size, as RegionCopier
    // does.
    for (std::size_t axis = 0; axis < index.size(); ++axis) result += index[axis] * m_strides[axis];
    return result;
}

} // namespace dravel
