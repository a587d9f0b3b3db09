// MultiImageViewFactory: empty collections and the slices of an image along one axis.
#include "HostViews.h"

#include <dravel/Error.h>
#include <dravel/Factories.h>

#include <fmt/format.h>

namespace dravel {

using namespace detail;

std::shared_ptr<MultiImageView> MultiImageViewFactory::create()
{
    // A new, empty collection whose origin reports CPU memory with no parents.
    return std::make_shared<MemoryMultiImageView>(std::make_shared<HostViewOrigin>("Image collection", ViewDataOrigin::CPU_MEMORY));
}

std::shared_ptr<MultiImageView> MultiImageViewFactory::unstack(const std::shared_ptr<ImageView>& image, std::size_t dimension)
{
    if (!image) throw InvalidArgument("unstack: the image view is null");
    // Valid axes run from 0 to dimensionCount() - 1.
    if (dimension >= image->dimensionCount())
        throw InvalidArgument(fmt::format("unstack: axis {} not found in a view of {} axes", dimension, image->dimensionCount()));
    auto slices = std::make_shared<MemoryMultiImageView>(HostViewOrigin::derivedFrom("Unstacked image", {image.get()}));
    const uint64_t count = image->shape()[dimension];
    // Each slice shares ownership of the image and reads through to it; nothing is copied. An axis
    // of extent 0 yields an empty collection, and shape {640,480,10} along axis 2 yields 10
    // slices.
    for (uint64_t k = 0; k < count; ++k) slices->addFrame(std::make_shared<SliceImageView>(image, dimension, k));
    return slices;
}

} // namespace dravel
