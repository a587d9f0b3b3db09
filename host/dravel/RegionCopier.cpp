// RegionCopier: bounds checks and the copy of a box of elements between dense buffers.
#include <dravel/Indexer.h>

#include <dravel/Error.h>

#include <cstring>
#include <string>
#include <vector>

namespace dravel {

namespace {

// Each axis needs origin + size <= shape. Comparing size with shape - origin, after origin <=
// shape, avoids wrapping. With shape 10, origin 8 and size 3, 3 > 2 throws. A box touching the
// end, such as origin 7 and size 3, passes.
void checkBox(const Indexer& indexer, const VectorXu64& origin, const VectorXu64& size, const char* side)
{
    const VectorXu64& shape = indexer.shape();
    if (origin.size() != size.size() || shape.size() != size.size())
        throw InvalidArgument(std::string("Region copy: the ") + side + " has the wrong number of axes");
    for (std::size_t axis = 0; axis < size.size(); ++axis) {
        if (origin[axis] > shape[axis] || size[axis] > shape[axis] - origin[axis])
            throw InvalidArgument(std::string("Region copy: the box lies outside the ") + side + " on axis " +
                                  std::to_string(axis));
    }
}

} // namespace

RegionCopier::RegionCopier(const Indexer& source, const Indexer& destination, const VectorXu64& sourceOrigin,
                           const VectorXu64& destinationOrigin, const VectorXu64& size, const DataType& type)
    : m_source(source), m_destination(destination), m_sourceOrigin(sourceOrigin),
      m_destinationOrigin(destinationOrigin), m_size(size), m_elementSize(static_cast<uint64_t>(type.byteCount()))
{
    // Both boxes are checked once here, so copy() trusts them and does no bounds checks.
    checkBox(m_source, m_sourceOrigin, m_size, "source");
    checkBox(m_destination, m_destinationOrigin, m_size, "destination");
}

void RegionCopier::copy(const void* source, void* destination) const
{
    const std::size_t axes = m_size.size();
    // Any zero extent means an empty box, so the copy returns before computing addresses.
    for (std::size_t axis = 0; axis < axes; ++axis)
        if (m_size[axis] == 0) return;

    const VectorXu64& sourceStrides = m_source.strides();
    const VectorXu64& destinationStrides = m_destination.strides();
    // The offsets come back in elements and are scaled to bytes here.
    const auto* from = static_cast<const uint8_t*>(source) + m_source.offset(m_sourceOrigin) * m_elementSize;
    auto* to = static_cast<uint8_t*>(destination) + m_destination.offset(m_destinationOrigin) * m_elementSize;
    if (axes == 0) {
        std::memcpy(to, from, m_elementSize); // a box without axes is one element
        return;
    }

    // Fold leading axes into one contiguous run while both sides are dense along them.
    std::size_t firstOuter = 0;
    uint64_t runElements = 1;
    // An axis folds only while both strides equal the run so far. With source and destination
    // shape {4,3} and box {4,3}, the strides are {1,4}, so both axes fold into one 12-element
    // memcpy. With destination shape {8,3}, axis 1 stops the fold and leaves 3 runs of 4.
    while (firstOuter < axes && sourceStrides[firstOuter] == runElements &&
           destinationStrides[firstOuter] == runElements) {
        runElements *= m_size[firstOuter];
        ++firstOuter;
    }

    // Axis 0 strided on one side: copy element by element along it.
    const bool elementWise = firstOuter == 0;
    // If axis 0 cannot fold, it becomes the inner loop walked with its own strides, and the outer
    // loops start at axis 1.
    if (elementWise) firstOuter = 1;
    const uint64_t runBytes = runElements * m_elementSize;
    const uint64_t innerCount = m_size[0];
    const uint64_t innerSourceStep = sourceStrides[0] * m_elementSize;
    const uint64_t innerDestinationStep = destinationStrides[0] * m_elementSize;
    // One run is either a single memcpy of runBytes or innerCount single-element copies stepped by
    // the axis-0 strides.
    auto copyRun = [&](const uint8_t* s, uint8_t* d) {
        if (!elementWise) {
            std::memcpy(d, s, runBytes);
            return;
        }
        for (uint64_t i = 0; i < innerCount; ++i, s += innerSourceStep, d += innerDestinationStep)
            std::memcpy(d, s, m_elementSize);
    };

    // Every axis folded, so the whole box is one block.
    if (firstOuter >= axes) {
        copyRun(from, to);
        return;
    }

    // The common two-axis case: one run per row.
    const uint64_t rowSourceStep = sourceStrides[firstOuter] * m_elementSize;
    const uint64_t rowDestinationStep = destinationStrides[firstOuter] * m_elementSize;
    // With one outer axis, the exit test sits before the pointer step, so the pointers never move
    // past the last row.
    if (firstOuter + 1 == axes) {
        for (uint64_t row = 0;;) {
            copyRun(from, to);
            if (++row == m_size[firstOuter]) return;
            from += rowSourceStep;
            to += rowDestinationStep;
        }
    }

    // More axes: an odometer over them, offsets moved by strides; counters on the stack for usual dimensions.
    constexpr std::size_t STACK_AXES = 16;
    // Counters below firstOuter are never touched and stay zero.
    uint64_t stackCounters[STACK_AXES] = {};
    std::vector<uint64_t> heapCounters;
    uint64_t* counters = stackCounters;
    if (axes > STACK_AXES) {
        heapCounters.assign(axes, 0);
        counters = heapCounters.data();
    }
    // An odometer: the lowest outer axis advances by one stride. When it wraps, it rewinds by
    // (size-1) strides and the carry moves to the next axis. For outer sizes {2,3}, the runs are
    // visited at (0,0), (1,0), (0,1) and so on up to (1,2).
    for (;;) {
        copyRun(from, to);
        std::size_t axis = firstOuter;
        for (; axis < axes; ++axis) {
            if (++counters[axis] < m_size[axis]) {
                from += sourceStrides[axis] * m_elementSize;
                to += destinationStrides[axis] * m_elementSize;
                break;
            }
            counters[axis] = 0;
            from -= (m_size[axis] - 1) * sourceStrides[axis] * m_elementSize;
            to -= (m_size[axis] - 1) * destinationStrides[axis] * m_elementSize;
        }
        // Leaving the loop without a break means every outer axis wrapped, so the whole box has
        // been copied.
        if (axis == axes) return;
    }
}

} // namespace dravel
