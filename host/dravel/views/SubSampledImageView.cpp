// SubSampledImageView: every factor-th element of a source view on every axis.
#include "HostViews.h"

#include <dravel/Error.h>

#include <algorithm>

namespace dravel::detail {

namespace {

// Bound of the source box read at once.
constexpr uint64_t MAX_BAND_BYTES = uint64_t(16) << 20;

VectorXu64 subSampledShape(const VectorXu64& shape, uint64_t factor)
{
    VectorXu64 result = shape;
    for (auto& extent : result) extent = extent == 0 ? 0 : (extent - 1) / factor + 1;
    return result;
}

// The samples are further apart by the factor on the calibrated axes.
std::shared_ptr<const ImageProperties> subSampledProperties(const ImageView& source, uint64_t factor)
{
    auto sourceProperties = source.properties();
    auto properties = sourceProperties ? sourceProperties->clone() : ImageProperties::fromDataType(source.dataType());
    Vector3d spacing = properties->calibration().spacing();
    for (std::size_t i = 0; i < spacing.size() && i < source.shape().size(); ++i) spacing[i] *= static_cast<double>(factor);
    properties->calibration().setSpacing(spacing);
    return properties;
}

} // namespace

SubSampledImageView::SubSampledImageView(std::shared_ptr<ImageView> source, uint64_t factor)
    : HostImageView(subSampledShape(source->shape(), factor), source->dataType(), subSampledProperties(*source, factor),
                    source->metadata(), HostViewOrigin::derivedFrom("Subsampled view", {source.get()})),
      m_source(std::move(source)), m_factor(factor)
{
}

void SubSampledImageView::readRegion(const RegionXu64& region, void* destination)
{
    checkRegion(region);
    if (region.isEmpty()) return;
    if (region.dimensionCount() == 0) {
        m_source->readRegion(region, destination); // a view without axes is its one element
        return;
    }
    // Read source boxes that span the wanted samples, then pick every factor-th element. The
    // boxes are bands along the last axis, so that a large factor does not read the whole
    // source at once.
    const std::size_t last = region.dimensionCount() - 1;
    const uint64_t element = elementBytes();
    VectorXu64 rowOrigin = region.origin();
    VectorXu64 rowSize = region.size();
    for (std::size_t i = 0; i < rowOrigin.size(); ++i) {
        rowOrigin[i] *= m_factor;
        rowSize[i] = (rowSize[i] - 1) * m_factor + 1;
    }
    rowSize[last] = 1;
    const uint64_t sliceBytes = denseByteCount(rowSize, m_type);
    const uint64_t bandSamples =
        m_factor > MAX_BAND_BYTES / sliceBytes ? 1 : std::max<uint64_t>(1, MAX_BAND_BYTES / (sliceBytes * m_factor));

    auto* out = static_cast<uint8_t*>(destination);
    const auto destinationStrides = denseStrides(region.size(), element);
    std::vector<uint8_t> box;
    for (uint64_t done = 0; done < region.size()[last];) {
        const uint64_t samples = std::min(bandSamples, region.size()[last] - done);
        VectorXu64 boxOrigin = rowOrigin;
        VectorXu64 boxSize = rowSize;
        boxOrigin[last] = (region.origin()[last] + done) * m_factor;
        boxSize[last] = (samples - 1) * m_factor + 1;
        box.resize(denseByteCount(boxSize, m_type));
        m_source->readRegion(RegionXu64(boxOrigin, boxSize), box.data());

        auto strides = denseStrides(boxSize, element);
        for (auto& stride : strides) stride *= m_factor;
        VectorXu64 bandSize = region.size();
        bandSize[last] = samples;
        stridedCopy(box.data(), strides, out + done * destinationStrides[last], destinationStrides, bandSize, element);
        done += samples;
    }
}

} // namespace dravel::detail
