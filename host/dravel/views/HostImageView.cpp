// HostImageView: the state and checks the host views share, and their buffer helpers.
#include "HostViews.h"

#include <dravel/Error.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cstring>

namespace dravel::detail {

void throwExtensionNotFound(std::size_t id)
{
    throw Error(fmt::format("Extension {0} not found", id));
}

HostImageView::HostImageView(VectorXu64 shape, DataType type, std::shared_ptr<const ImageProperties> properties,
                             std::shared_ptr<const MetadataNode> metadata, std::shared_ptr<ViewOriginExtension> origin)
    : m_shape(std::move(shape)), m_type(type), m_properties(std::move(properties)), m_metadata(std::move(metadata)),
      m_origin(std::move(origin))
{
    // A missing properties pointer is replaced from the data type, so properties() never returns
    // null.
    if (!m_properties) m_properties = ImageProperties::fromDataType(m_type);
}

std::shared_ptr<Extension> HostImageView::extension(std::size_t id)
{
    // Only the origin id is answered here; every other id goes to otherExtension, which subclasses
    // may override to forward.
    if (id == ViewOriginExtension::EXTENSION_ID) return m_origin;
    return otherExtension(id);
}

std::shared_ptr<Extension> HostImageView::otherExtension(std::size_t id)
{
    // throwExtensionNotFound never returns, so no value is needed after it.
    throwExtensionNotFound(id);
}

void HostImageView::checkRegion(const RegionXu64& region) const
{
    // Any part of the region outside the full region of the shape fails, including an origin past
    // the end.
    if (!RegionXu64::createFullRegion(m_shape).contains(region))
        throw InvalidArgument(fmt::format("Region out of bounds: origin ({}) size ({}) in a view of shape ({})",
                                          fmt::join(region.origin(), ", "), fmt::join(region.size(), ", "),
                                          fmt::join(m_shape, ", ")));
}

std::size_t denseByteCount(const VectorXu64& shape, const DataType& type)
{
    uint64_t bytes = static_cast<uint64_t>(type.byteCount());
    for (uint64_t extent : shape) {
        // Each factor is checked before multiplying so the running product stays at or below 2^62.
        // Example: 4-byte elements, shape (2^31, 2^31): after the first axis bytes is 2^33, which
        // exceeds 2^62 / 2^31 = 2^31, so it throws. A zero extent skips the check and gives 0
        // bytes.
        if (extent != 0 && bytes > (uint64_t(1) << 62) / extent)
            throw InvalidArgument(fmt::format("Image of shape ({}) is too large", fmt::join(shape, ", ")));
        bytes *= extent;
    }
    return static_cast<std::size_t>(bytes);
}

VectorXu64 withoutAxis(VectorXu64 shape, std::size_t axis)
{
    shape.erase(axis);
    return shape;
}

std::vector<uint64_t> denseStrides(const VectorXu64& shape, uint64_t elementBytes)
{
    // Example: shape (4, 3) with 2-byte elements gives strides (2, 8).
    std::vector<uint64_t> strides(shape.size());
    uint64_t stride = elementBytes;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        strides[i] = stride;
        stride *= shape[i];
    }
    return strides;
}

void stridedCopy(const uint8_t* source, const std::vector<uint64_t>& sourceStrides, uint8_t* destination,
                 const std::vector<uint64_t>& destinationStrides, const VectorXu64& size, uint64_t elementBytes)
{
    const std::size_t n = size.size();
    // Any zero extent means no elements, so nothing is copied.
    for (auto extent : size)
        if (extent == 0) return;
    // A size with no axes is a single element.
    if (n == 0) {
        std::memcpy(destination, source, elementBytes);
        return;
    }
    // Runs along axis 0 are copied in one go when both sides are packed there.
    const bool packedRows = sourceStrides[0] == elementBytes && destinationStrides[0] == elementBytes;
    // Odometer over axes 1..n-1; axis 0 is covered by the inner copy of each run.
    std::vector<uint64_t> index(n, 0);
    while (true) {
        uint64_t sourceOffset = 0, destinationOffset = 0;
        for (std::size_t i = 1; i < n; ++i) {
            sourceOffset += index[i] * sourceStrides[i];
            destinationOffset += index[i] * destinationStrides[i];
        }
        if (packedRows) {
            std::memcpy(destination + destinationOffset, source + sourceOffset, size[0] * elementBytes);
        } else {
            for (uint64_t x = 0; x < size[0]; ++x)
                std::memcpy(destination + destinationOffset + x * destinationStrides[0],
                            source + sourceOffset + x * sourceStrides[0], elementBytes);
        }
        std::size_t axis = 1;
        while (axis < n && ++index[axis] == size[axis]) index[axis++] = 0;
        if (axis >= n) return;
    }
}

} // namespace dravel::detail
