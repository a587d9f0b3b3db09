// SliceImageView: one slice of a source view along one axis.
#include "HostViews.h"

#include <dravel/Error.h>

namespace dravel::detail {

namespace {

// The source's properties without the kind of the removed axis (when its axes are known).
std::shared_ptr<const ImageProperties> sliceProperties(const ImageView& source, std::size_t axis)
{
    auto sourceProperties = source.properties();
    auto properties = sourceProperties ? sourceProperties->clone() : ImageProperties::fromDataType(source.dataType());
    ImageType axes = properties->imageInfo().axesInterpretation();
    const auto kinds = axes.dimensions();
    if (kinds.size() == source.shape().size()) {
        axes.remove(kinds[axis]);
        properties->imageInfo().setAxesInterpretation(axes);
    }
    return properties;
}

} // namespace

SliceImageView::SliceImageView(std::shared_ptr<ImageView> source, std::size_t axis, uint64_t index)
    : HostImageView(withoutAxis(source->shape(), axis), source->dataType(), sliceProperties(*source, axis), source->metadata(),
                    HostViewOrigin::derivedFrom("Slice view", {source.get()})),
      m_source(std::move(source)), m_axis(axis), m_index(index)
{
}

void SliceImageView::readRegion(const RegionXu64& region, void* destination)
{
    checkRegion(region);
    if (region.isEmpty()) return;
    // An axis of extent 1 leaves the dense layout unchanged.
    VectorXu64 origin = region.origin();
    VectorXu64 size = region.size();
    origin.insert(m_axis, m_index);
    size.insert(m_axis, 1);
    m_source->readRegion(RegionXu64(origin, size), destination);
}

} // namespace dravel::detail
