// UniformImageView: a view whose every element is one value.
#include "HostViews.h"

#include <dravel/Error.h>

#include <cstring>

namespace dravel::detail {

// Stores one copy of the value rather than a pixel buffer.
UniformImageView::UniformImageView(const VectorXu64& shape, const DataType& type, const void* value)
    : HostImageView(shape, type, nullptr, nullptr, std::make_shared<HostViewOrigin>("Uniform image", ViewDataOrigin::GENERATED))
{
    // The value must be non-null and hold elementBytes() bytes, which are copied here.
    if (!value) throw InvalidArgument("Uniform image needs a value");
    denseByteCount(shape, type); // refuses shapes whose reads could not be addressed
    const auto* bytes = static_cast<const uint8_t*>(value);
    m_value.assign(bytes, bytes + elementBytes());
}

void UniformImageView::readRegion(const RegionXu64& region, void* destination)
{
    checkRegion(region);
    // No empty-region shortcut is needed: a count of 0 writes nothing.
    const uint64_t count = region.elementCount();
    auto* out = static_cast<uint8_t*>(destination);
    // One-byte elements are filled with memset.
    if (m_value.size() == 1) {
        std::memset(out, m_value[0], count);
        return;
    }
    // Wider elements repeat the value once per element: 10 FLOAT elements write 40 bytes.
    for (uint64_t i = 0; i < count; ++i) std::memcpy(out + i * m_value.size(), m_value.data(), m_value.size());
}

} // namespace dravel::detail
