#include "HostViews.h"

#include <dravel/Error.h>

namespace dravel::detail {

namespace {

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
    // Read the source box that spans the wanted samples, then pick every factor-th element.
    VectorXu64 sourceOrigin = region.origin();
    VectorXu64 sourceSize = region.size();
    for (std::size_t i = 0; i < sourceOrigin.size(); ++i) {
        sourceOrigin[i] *= m_factor;
        sourceSize[i] = (sourceSize[i] - 1) * m_factor + 1;
    }
    const uint64_t element = elementBytes();
    std::vector<uint8_t> box(denseByteCount(sourceSize, m_type));
    m_source->readRegion(RegionXu64(sourceOrigin, sourceSize), box.data());
    auto strides = denseStrides(sourceSize, element);
    for (auto& stride : strides) stride *= m_factor;
    stridedCopy(box.data(), strides, static_cast<uint8_t*>(destination), denseStrides(region.size(), element), region.size(),
                element);
}

} // namespace dravel::detail
