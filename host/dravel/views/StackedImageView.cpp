// StackedImageView: views of one shape and type stacked along one more axis.
#include "HostViews.h"

#include <dravel/Error.h>

namespace dravel::detail {

namespace {

// Non-owning pointers, used only while the constructor's frames are alive.
std::vector<View*> rawViews(const std::vector<std::shared_ptr<ImageView>>& frames)
{
    std::vector<View*> views;
    views.reserve(frames.size());
    for (const auto& frame : frames) views.push_back(frame.get());
    return views;
}

} // namespace

// Requires at least one frame, since the data type is taken from the first; the caller supplies
// the stacked shape.
StackedImageView::StackedImageView(std::vector<std::shared_ptr<ImageView>> frames, std::size_t axis, VectorXu64 shape,
                                   std::shared_ptr<const ImageProperties> properties, std::shared_ptr<const MetadataNode> metadata)
    : HostImageView(std::move(shape), frames.front()->dataType(), std::move(properties), std::move(metadata),
                    HostViewOrigin::derivedFrom("Stacked image", rawViews(frames))),
      m_frames(std::move(frames)), m_axis(axis)
{
}

ImageCapabilitySet StackedImageView::capabilities() const
{
    // One frame without READ makes the whole stack unreadable.
    for (const auto& frame : m_frames)
        if (!frame->capabilities().has(ImageCapability::READ)) return ImageCapabilitySet();
    return ImageCapability::READ;
}

void StackedImageView::readRegion(const RegionXu64& region, void* destination)
{
    checkRegion(region);
    if (region.isEmpty()) return;

    VectorXu64 frameOrigin = region.origin();
    VectorXu64 frameSize = region.size();
    frameOrigin.erase(m_axis);
    frameSize.erase(m_axis);
    // The per-frame region is the requested one with the stacked axis removed.
    const RegionXu64 frameRegion(frameOrigin, frameSize);

    const uint64_t element = elementBytes();
    const std::size_t slabBytes = denseByteCount(frameSize, m_type);
    auto* out = static_cast<uint8_t*>(destination);
    const auto destinationStrides = denseStrides(region.size(), element);
    // Frames first to first + count - 1 supply the requested range along the stacked axis.
    const uint64_t first = region.origin()[m_axis];
    const uint64_t count = region.size()[m_axis];

    if (m_axis + 1 == m_shape.size()) {
        // The stacked axis is the slowest: each frame's slab is contiguous in the destination.
        for (uint64_t k = 0; k < count; ++k) m_frames[first + k]->readRegion(frameRegion, out + k * slabBytes);
        return;
    }

    // Otherwise each frame is read densely into a temporary slab and scattered into place. With
    // 1-byte elements, region size {4,3,2} and axis 1, the destination strides are {1,4,12}; frame
    // k lands at offset 4k, and the slab of shape {4,1,2} is copied using those destination
    // strides, stepping 12 bytes between its two rows.
    std::vector<uint8_t> slab(slabBytes);
    VectorXu64 slabSize = region.size();
    slabSize[m_axis] = 1;
    const auto slabStrides = denseStrides(slabSize, element);
    for (uint64_t k = 0; k < count; ++k) {
        m_frames[first + k]->readRegion(frameRegion, slab.data());
        stridedCopy(slab.data(), slabStrides, out + k * destinationStrides[m_axis], destinationStrides, slabSize, element);
    }
}

} // namespace dravel::detail
