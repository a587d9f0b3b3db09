// ImageViewFactory: relabelled, stacked, uniform, in-memory, channel, subsampled and assembled views.
#include "HostViews.h"

#include <dravel/Error.h>
#include <dravel/Factories.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace dravel {

using namespace detail;

namespace {

const char* dimensionName(ImageDimension kind)
{
    switch (kind) {
    case ImageDimension::COLUMN: return "COLUMN";
    case ImageDimension::ROW: return "ROW";
    case ImageDimension::SLICE: return "SLICE";
    case ImageDimension::CHANNEL: return "CHANNEL";
    case ImageDimension::SEQUENCE: return "SEQUENCE";
    }
    // Reached for any value outside the listed enumerators; the name is only used in error
    // messages.
    return "UNKNOWN";
}

void requireView(const std::shared_ptr<ImageView>& view, const char* operation)
{
    if (!view) throw InvalidArgument(fmt::format("{}: the image view is null", operation));
}

// Components narrower than a byte share bytes: they cannot be taken apart or put together bytewise.
void requireByteComponents(const DataType& type, const char* operation)
{
    // Single-component types pass at any bit depth; e.g. three 4-bit components share bytes and
    // are refused.
    if (type.elementCount() > 1 && type.bitDepth() % 8 != 0)
        throw InvalidArgument(fmt::format("{}: components of {} bits are not byte-aligned", operation, type.bitDepth()));
}

} // namespace

std::shared_ptr<ImageView> ImageViewFactory::fromImageView(const std::shared_ptr<ImageView>& view,
                                                           std::shared_ptr<const ImageProperties> properties,
                                                           std::shared_ptr<const MetadataNode> metadata)
{
    requireView(view, "fromImageView");
    return std::make_shared<RelabelledImageView>(view, std::move(properties), std::move(metadata));
}

std::shared_ptr<ImageView> ImageViewFactory::stack(const std::shared_ptr<MultiImageView>& collection, ImageDimension kind)
{
    if (!collection) throw InvalidArgument("stack: the collection is null");
    const uint64_t count = collection->frameCount();
    if (count == 0) throw InvalidArgument("stack: the collection has no frames");

    std::vector<std::shared_ptr<ImageView>> frames;
    frames.reserve(count);
    // Frames are fetched once and held, so the stack does not depend on the collection changing
    // later.
    for (uint64_t i = 0; i < count; ++i) {
        auto frame = collection->frame(i);
        if (!frame) throw InvalidArgument(fmt::format("stack: frame {} is null", i));
        frames.push_back(std::move(frame));
    }
    const auto& first = frames.front();
    // Every frame is compared with frame 0, so all must match it in shape and type.
    for (uint64_t i = 1; i < count; ++i) {
        if (frames[i]->shape() != first->shape())
            throw InvalidArgument(fmt::format("Cannot stack views of different shapes: ({}) for frame 0 and ({}) for frame {}",
                                              fmt::join(first->shape(), ", "), fmt::join(frames[i]->shape(), ", "), i));
        if (frames[i]->dataType() != first->dataType())
            throw InvalidArgument(fmt::format("Cannot stack views of different data types: {} for frame 0 and {} for frame {}",
                                              first->dataType().toString(), frames[i]->dataType().toString(), i));
    }

    auto firstProperties = first->properties();
    // A clone is edited so frame 0's properties are left unchanged.
    auto properties = firstProperties ? firstProperties->clone() : ImageProperties::fromDataType(first->dataType());
    ImageType axes = properties->imageInfo().axesInterpretation();
    std::size_t axis = first->shape().size();
    // The new axis takes its place among the known axes in the order COLUMN, ROW, SLICE,
    // CHANNEL, SEQUENCE; frames whose axes are not described get it last, and the stack's
    // axes stay undescribed (no kinds) rather than claim kinds it does not have.
    if (axes.dimensionCount() == first->shape().size()) {
        // Adding a kind the axes already have would make its position ambiguous.
        if (axes.has(kind))
            throw InvalidArgument(fmt::format("Cannot stack along {}: the views already have that axis", dimensionName(kind)));
        axes.add(kind);
        // Example: frames of shape (640, 480, 10) with axes COLUMN, ROW, SEQUENCE stacked along
        // CHANNEL with 3 frames put the new axis at 2, so the shape becomes (640, 480, 3, 10).
        axis = static_cast<std::size_t>(axes.position(kind));
        properties->imageInfo().setAxesInterpretation(axes);
    } else {
        // Undescribed frames keep axis at the end, equal to their dimension count.
        properties->imageInfo().setAxesInterpretation(ImageType());
    }
    VectorXu64 shape = first->shape();
    shape.insert(axis, count);
    return std::make_shared<StackedImageView>(std::move(frames), axis, std::move(shape), std::move(properties),
                                              collection->metadata());
}

std::shared_ptr<ImageView> ImageViewFactory::stack(const std::shared_ptr<MultiImageView>& multiImageView)
{
    // Without a kind, frames are stacked along SEQUENCE.
    return stack(multiImageView, ImageDimension::SEQUENCE);
}

std::shared_ptr<ImageView> ImageViewFactory::uniform(const VectorXu64& shape, const DataType& type, const void* value)
{
    return std::make_shared<UniformImageView>(shape, type, value);
}

std::shared_ptr<ImageView> ImageViewFactory::fromBuffer(const VectorXu64& shape, const DataType& type, void* data, std::size_t size)
{
    return std::make_shared<MemoryImageView>(shape, type, data, size);
}

std::shared_ptr<ImageView> ImageViewFactory::allocate(const VectorXu64& shape, const DataType& type)
{
    // The buffer is owned by the view and its origin is marked as CPU memory with no parents.
    return std::make_shared<MemoryImageView>(shape, type,
                                             std::make_shared<HostViewOrigin>("Memory image", ViewDataOrigin::CPU_MEMORY));
}

std::shared_ptr<ImageView> ImageViewFactory::extractChannel(const std::shared_ptr<ImageView>& view, std::size_t index)
{
    requireView(view, "extractChannel");
    const DataType type = view->dataType();
    // Index must be below the component count; e.g. index 3 on RGB elements is refused.
    if (index >= type.elementCount())
        throw InvalidArgument(fmt::format("Channel {} not found: the elements of {} have {} components", index,
                                          type.toString(), type.elementCount()));
    requireByteComponents(type, "extractChannel");
    return std::make_shared<ChannelImageView>(view, index);
}

std::shared_ptr<ImageView> ImageViewFactory::subSample(const std::shared_ptr<ImageView>& view, uint64_t factor)
{
    requireView(view, "subSample");
    // A factor of 0 would not step through the source; 1 gives every element.
    if (factor == 0) throw InvalidArgument("subSample: the factor must be at least 1");
    return std::make_shared<SubSampledImageView>(view, factor);
}

std::shared_ptr<ImageView> ImageViewFactory::copyInMemory(const std::shared_ptr<ImageView>& view)
{
    requireView(view, "copyInMemory");
    auto copy = std::make_shared<MemoryImageView>(view->shape(), view->dataType(),
                                                  HostViewOrigin::derivedFrom("Memory copy", {view.get()}));
    // The whole source is read into the copy's buffer, which is dense and sized for the same shape
    // and type.
    view->readRegion(RegionXu64::createFullRegion(view->shape()), copy->buffer());
    // Properties and metadata are cloned so later changes to the source's do not reach the copy.
    if (auto properties = view->properties()) copy->setProperties(properties->clone());
    if (auto metadata = view->metadata()) copy->setMetadata(metadata->clone());
    return copy;
}

std::shared_ptr<ImageView> ImageViewFactory::assembleChannels(const std::shared_ptr<ImageView>& view)
{
    requireView(view, "assembleChannels");
    auto properties = view->properties();
    // Without properties the view is treated as ImageType(ImageTypeId::IMAGE) for the axis checks
    // below.
    const ImageType axes = properties ? properties->imageInfo().axesInterpretation() : ImageType(ImageTypeId::IMAGE);
    if (!axes.has(ImageDimension::CHANNEL)) throw InvalidArgument("assembleChannels: the view has no CHANNEL axis");
    // The axes must name every dimension so that CHANNEL's position is also its index in the
    // shape.
    if (axes.dimensionCount() != view->dimensionCount())
        throw InvalidArgument(fmt::format("assembleChannels: the view has {} axes but its axes interpretation names {}",
                                          view->dimensionCount(), axes.dimensionCount()));
    const DataType type = view->dataType();
    // Only single-component elements can be assembled; the channels become the new components.
    if (type.elementCount() != 1)
        throw InvalidArgument(fmt::format("assembleChannels: elements of {} already have several components", type.toString()));
    if (type.bitDepth() % 8 != 0)
        throw InvalidArgument(fmt::format("assembleChannels: components of {} bits are not byte-aligned", type.bitDepth()));
    const auto channelAxis = static_cast<std::size_t>(axes.position(ImageDimension::CHANNEL));
    const uint64_t channels = view->shape()[channelAxis];
    // The channel count becomes a uint8_t component count in the assembled type, hence 1 to 255; 0
    // channels would leave empty elements.
    if (channels == 0 || channels > 255)
        throw InvalidArgument(fmt::format("assembleChannels: {} channels cannot form one element (1 to 255)", channels));
    return std::make_shared<AssembledChannelsView>(view, channelAxis);
}

} // namespace dravel
