// The view interfaces' defaults: single-element reads, refused writes, no frames, extension lookups.
#include <dravel/View.h>

#include <dravel/Error.h>
#include <dravel/Extensions.h>

#include <string>

namespace dravel {

// Looks the extension up by its id and throws, rather than returning null, when the view lacks it.
std::shared_ptr<ViewOriginExtension> View::viewOrigin()
{
    auto origin = ViewOriginExtension::cast(extension(ViewOriginExtension::EXTENSION_ID));
    if (!origin) throw Error("View has no view-origin extension");
    return origin;
}

namespace {

// Shared by the default write and frame operations; it always throws, so callers need no return
// value.
[[noreturn]] void refuse(const char* operation)
{
    throw Error(std::string("Operation ") + operation + " is not supported by this view");
}

} // namespace

// Reads one element as a region of extent 1 in every dimension, so index {3, 5} becomes the region
// at {3, 5} of size {1, 1}. A subclass that overrides only readRegion gets this single-element
// read as well; otherwise the default readRegion throws.
void ImageView::read(const VectorXu64& index, void* destination)
{
    readRegion(RegionXu64(index, VectorXu64::createUniform(index.size(), 1)), destination);
}

void ImageView::readRegion(const RegionXu64&, void*) { refuse("readRegion"); }
void ImageView::setProperties(std::shared_ptr<const ImageProperties>) { refuse("setProperties"); }
void ImageView::setMetadata(std::shared_ptr<MetadataNode>) { refuse("setMetadata"); }
void ImageView::write(const VectorXu64&, const void*) { refuse("write"); }
void ImageView::writeRegion(const RegionXu64&, const void*) { refuse("writeRegion"); }
void ImageView::reshape(const VectorXu64&, DataType) { refuse("reshape"); }
// Builds the indexer from the view's current shape and data type each time it is asked for.
Indexer ImageView::indexer() const { return Indexer(shape(), dataType()); }
// A view without a pixel buffer of its own says so rather than failing.
void* ImageView::buffer() { return nullptr; }
const void* ImageView::bufferReadOnly() const { return nullptr; }
std::size_t ImageView::bufferSize() const { return 0; }

// A view with no properties gives an empty unit rather than an error.
std::string ImageView::spatialUnit() const
{
    const auto props = properties();
    return props ? props->calibration().unit() : std::string();
}

std::shared_ptr<TilingInfoExtension> ImageView::tilingInfo()
{
    auto tiling = TilingInfoExtension::cast(extension(TilingInfoExtension::EXTENSION_ID));
    if (!tiling) throw Error("Image view has no tiling information");
    return tiling;
}

// By default a multi-image view has no frames, so frame() throws for every index.
uint64_t MultiImageView::frameCount() const { return 0; }

std::shared_ptr<ImageView> MultiImageView::frame(uint64_t index)
{
    throw Error("Frame " + std::to_string(index) + " out of range: the view has no frames");
}

void MultiImageView::addFrame(std::shared_ptr<ImageView>) { refuse("addFrame"); }
void MultiImageView::setFrame(std::size_t, std::shared_ptr<ImageView>) { refuse("setFrame"); }
void MultiImageView::removeFrame(std::size_t) { refuse("removeFrame"); }
void MultiImageView::setMetadata(std::shared_ptr<MetadataNode>) { refuse("setMetadata"); }

} // namespace dravel
