// ChannelImageView: one component of every element of a source view.
#include "HostViews.h"

#include <dravel/Error.h>

#include <fmt/format.h>

#include <cstring>

namespace dravel::detail {

namespace {

std::shared_ptr<const ImageProperties> channelProperties(const ImageView& source, const DataType& scalar)
{
    // Only calibration and axes interpretation are carried over; the scalar type sets the rest,
    // and the view gets no metadata.
    auto properties = ImageProperties::fromDataType(scalar);
    auto sourceProperties = source.properties();
    if (sourceProperties) {
        properties->calibration() = sourceProperties->calibration();
        properties->imageInfo().setAxesInterpretation(sourceProperties->imageInfo().axesInterpretation());
    }
    return properties;
}

} // namespace

// The shape stays the source's; only each element narrows to one scalar component.
ChannelImageView::ChannelImageView(std::shared_ptr<ImageView> source, std::size_t index)
    : HostImageView(source->shape(), DataType::extractScalarType(source->dataType()),
                    channelProperties(*source, DataType::extractScalarType(source->dataType())), nullptr,
                    HostViewOrigin::derivedFrom("Channel view", {source.get()})),
      m_source(std::move(source)), m_index(index)
{
}

void ChannelImageView::readRegion(const RegionXu64& region, void* destination)
{
    checkRegion(region);
    if (region.isEmpty()) return;
    const auto sourceElement = static_cast<uint64_t>(m_source->dataType().byteCount());
    const uint64_t component = elementBytes();
    const uint64_t count = region.elementCount();
    // Whole source elements are read into a temporary buffer, then one component is picked from
    // each.
    std::vector<uint8_t> elements(denseByteCount(region.size(), m_source->dataType()));
    m_source->readRegion(region, elements.data());
    auto* out = static_cast<uint8_t*>(destination);
    // Example: three 2-byte components with index 2 give sourceElement 6, component 2 and a start
    // offset of 4, so element i is copied from 4 + 6i to 2i.
    const uint8_t* in = elements.data() + m_index * component;
    for (uint64_t i = 0; i < count; ++i) std::memcpy(out + i * component, in + i * sourceElement, component);
}

} // namespace dravel::detail
