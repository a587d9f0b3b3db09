// AssembledChannelsView: the CHANNEL axis folded into each element's components.
#include "HostViews.h"

#include <dravel/Error.h>

namespace dravel::detail {

namespace {

DataType assembledType(const ImageView& source, std::size_t channelAxis)
{
    const DataType scalar = source.dataType();
    // The channel extent becomes the component count; assembleChannels limits it to 1..255 so the
    // uint8_t cast keeps it. Example: shape (512, 512, 3) with channelAxis 2 gives 3 components of
    // the source's primitive type and bit depth.
    return DataType(scalar.primitiveType(), static_cast<uint8_t>(source.shape()[channelAxis]), scalar.bitDepth());
}

std::shared_ptr<const ImageProperties> assembledProperties(const ImageView& source, const DataType& type)
{
    auto properties = ImageProperties::fromDataType(type);
    if (auto sourceProperties = source.properties()) {
        const auto& sourceInfo = sourceProperties->imageInfo();
        auto& info = properties->imageInfo();
        info.setBitDepth(sourceInfo.bitDepth());
        info.setValueRange(sourceInfo.valueRange());
        info.setInterpretation(sourceInfo.interpretation());
        info.setAlpha(sourceInfo.hasAlpha());
        ImageType axes = sourceInfo.axesInterpretation();
        // The CHANNEL axis no longer exists in this view, so it is taken out of the axes to keep
        // their count equal to the shape's.
        axes.remove(ImageDimension::CHANNEL);
        info.setAxesInterpretation(axes);
        properties->calibration() = sourceProperties->calibration();
    }
    return properties;
}

} // namespace

// assembledType is computed twice because members cannot be used before the base class is built.
AssembledChannelsView::AssembledChannelsView(std::shared_ptr<ImageView> source, std::size_t channelAxis)
    : HostImageView(withoutAxis(source->shape(), channelAxis), assembledType(*source, channelAxis),
                    assembledProperties(*source, assembledType(*source, channelAxis)), source->metadata(),
                    HostViewOrigin::derivedFrom("Assembled channels", {source.get()})),
      m_source(std::move(source)), m_channelAxis(channelAxis)
{
}

void AssembledChannelsView::readRegion(const RegionXu64& region, void* destination)
{
    checkRegion(region);
    if (region.isEmpty()) return;
    // The region has no channel axis; it is put back at the same position, covering all channels
    // from 0, so one source read fetches every component.
    const uint64_t channels = m_source->shape()[m_channelAxis];
    VectorXu64 sourceOrigin = region.origin();
    VectorXu64 sourceSize = region.size();
    sourceOrigin.insert(m_channelAxis, 0);
    sourceSize.insert(m_channelAxis, channels);

    const auto component = static_cast<uint64_t>(m_source->dataType().byteCount());
    std::vector<uint8_t> planes(denseByteCount(sourceSize, m_source->dataType()));
    m_source->readRegion(RegionXu64(sourceOrigin, sourceSize), planes.data());

    // In the destination the channel varies fastest, then the remaining axes in order.
    std::vector<uint64_t> destinationStrides;
    // Example: sourceSize (4, 2, 3), channelAxis 2, 1-byte components gives destination strides
    // (3, 12, 1), so element (x, y, c) lands at x*3 + y*12 + c.
    uint64_t stride = component * channels;
    for (std::size_t i = 0; i < sourceSize.size(); ++i) {
        if (i == m_channelAxis) {
            destinationStrides.push_back(component);
        } else {
            destinationStrides.push_back(stride);
            stride *= sourceSize[i];
        }
    }
    // The source buffer is dense X-fastest, so its strides come from denseStrides over the same
    // size.
    stridedCopy(planes.data(), denseStrides(sourceSize, component), static_cast<uint8_t*>(destination), destinationStrides,
                sourceSize, component);
}

} // namespace dravel::detail
