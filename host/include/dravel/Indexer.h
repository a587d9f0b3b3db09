// Indexer (index to buffer offset), RegionCopier (box copies between dense buffers) and UidGenerator.
#pragma once

#include <dravel/DataType.h>
#include <dravel/Export.h>
#include <dravel/Vector.h>

#include <cstddef>
#include <vector>

namespace dravel {

// Maps an N-dimensional index to an element offset in a dense buffer.
// By default the first axis varies fastest; an explicit order lists the axes fastest first.
class DRAVEL_API Indexer {
public:
    Indexer();
    explicit Indexer(const VectorXu64& shape);
    Indexer(const VectorXu64& shape, const DataType& type);
    Indexer(const VectorXu64& shape, const std::vector<std::size_t>& dimensionOrder);

    const VectorXu64& shape() const { return m_shape; }
    const VectorXu64& strides() const { return m_strides; } // in elements
    uint64_t elementCount() const { return m_elementCount; }
    // Bytes of one element (the data type's byte count; 1 without a type).
    uint64_t elementSize() const { return m_elementSize; }
    uint64_t byteCount() const { return m_elementCount * m_elementSize; }

    // Element offset of `index` (not bounds-checked beyond the dimension count).
    uint64_t offset(const VectorXu64& index) const;

private:
    VectorXu64 m_shape;
    VectorXu64 m_strides;
    uint64_t m_elementCount = 0;
    uint64_t m_elementSize = 1;
};

// Copies a box of elements from one dense buffer to another, each read through its indexer.
class DRAVEL_API RegionCopier {
public:
    RegionCopier(const Indexer& source, const Indexer& destination, const VectorXu64& sourceOrigin,
                 const VectorXu64& destinationOrigin, const VectorXu64& size, const DataType& type);

    void copy(const void* source, void* destination) const;

private:
    Indexer m_source;
    Indexer m_destination;
    VectorXu64 m_sourceOrigin;
    VectorXu64 m_destinationOrigin;
    VectorXu64 m_size;
    uint64_t m_elementSize;
};

// Process-wide unique identifiers.
class DRAVEL_API UidGenerator {
public:
    static uint64_t generate();
};

} // namespace dravel
