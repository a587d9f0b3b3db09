// Reading every part of a view that a fuzzed input produced.

#include "FuzzViews.h"

#include <dravel/Error.h>
#include <dravel/Extensions.h>
#include <dravel/MetadataNode.h>
#include <dravel/Properties.h>
#include <dravel/Region.h>
#include <dravel/VariantDataValue.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

namespace sorvex_fuzz {

namespace {

// Large enough for every small corpus image, small enough to keep runs fast.
constexpr uint64_t WHOLE_FRAME_BYTES = 4u << 20;
// Side of the block read from the middle of each of the first two axes when a frame is too large
// to read whole.
constexpr uint64_t REGION_SIDE = 64;
// Number of tiles read from the start of a tiled view; the last tile is read as well when there
// are more.
constexpr std::size_t MAX_TILES = 4;
constexpr uint64_t MAX_FRAMES = 8;
constexpr std::size_t MAX_METADATA_NODES = 10000;

// Visits nodes depth first and turns each value into text. `visited` is shared by the whole walk,
// so once it passes MAX_METADATA_NODES every remaining call returns at once.
void walkMetadata(const dravel::MetadataNode& node, std::size_t& visited)
{
    if (++visited > MAX_METADATA_NODES)
        return;
    if (const auto value = node.value())
        (void)dravel::VariantDataValueConverter::toString(value);
    for (const auto& child : node)
        walkMetadata(*child, visited);
}

// Elements of `shape`, or max() when the count overflows.
uint64_t elementCount(const dravel::VectorXu64& shape)
{
    // An empty shape gives 1 and any zero side gives 0; e.g. {4, 3, 2} gives 24. The check divides
    // before it multiplies, so the product never wraps.
    uint64_t count = 1;
    for (const auto side : shape) {
        if (side != 0 && count > std::numeric_limits<uint64_t>::max() / side)
            return std::numeric_limits<uint64_t>::max();
        count *= side;
    }
    return count;
}

void readRegion(dravel::ImageView& image, const dravel::RegionXu64& region, uint64_t elementBytes)
{
    const uint64_t count = elementCount(region.size());
    std::vector<uint8_t> buffer(count * elementBytes);
    image.readRegion(region, buffer.data());
}

void readPixels(dravel::ImageView& image)
{
    const auto& shape = image.shape();
    // A byte count below 1 is taken as 1, so the divisions below never divide by zero.
    const uint64_t elementBytes = static_cast<uint64_t>(std::max(image.dataType().byteCount(), 1));
    const uint64_t count = elementCount(shape);
    if (count == 0)
        return;
    // Compared by division so that the product cannot overflow. With 1-byte elements, up to 4 Mi
    // elements (2048 x 2048) are read whole; with 4-byte ones, up to 1 Mi.
    if (count <= WHOLE_FRAME_BYTES / elementBytes) {
        readRegion(image, dravel::RegionXu64::createFullRegion(shape), elementBytes);
        return;
    }
    // A block from the middle of the first two axes, one sample deep along the others.
    dravel::VectorXu64 origin = dravel::VectorXu64::createUniform(shape.size(), 0);
    dravel::VectorXu64 size = dravel::VectorXu64::createUniform(shape.size(), 1);
    for (std::size_t axis = 0; axis < std::min<std::size_t>(2, shape.size()); ++axis) {
        // E.g. shape {1000, 30, 5} gives size {64, 30, 1} at origin {468, 0, 0}.
        size[axis] = std::min(shape[axis], REGION_SIDE);
        origin[axis] = (shape[axis] - size[axis]) / 2;
    }
    readRegion(image, dravel::RegionXu64(origin, size), elementBytes);
    // Every side is at least 1 here because count is not zero, so each coordinate shape-1 is the
    // last sample and none wraps.
    dravel::VectorXu64 last = shape;
    for (auto& side : last)
        --side;
    std::vector<uint8_t> sample(elementBytes);
    image.read(last, sample.data());
}

void readTiles(dravel::ImageView& image)
{
    std::shared_ptr<dravel::TilingInfoExtension> tiling;
    // Views without tiling refuse with dravel::Error; they are simply not read tile by tile.
    try {
        tiling = image.tilingInfo();
    } catch (const dravel::Error&) {
        return; // not tiled
    }
    const uint64_t elementBytes = static_cast<uint64_t>(std::max(image.dataType().byteCount(), 1));
    const uint64_t tileElements = elementCount(tiling->maxTileSize());
    // Tiles that are too large are skipped, including a size that overflowed to max(); one buffer
    // then serves every tile.
    if (tileElements > WHOLE_FRAME_BYTES / elementBytes)
        return;
    std::vector<uint8_t> buffer(tileElements * elementBytes);
    const auto tiles = tiling->tileCount();
    // With 10 tiles this reads tiles 0 to 3 and then tile 9.
    for (std::size_t tile = 0; tile < std::min(tiles, MAX_TILES); ++tile) {
        (void)tiling->tileRegion(tile);
        tiling->readTile(tile, buffer.data());
    }
    if (tiles > MAX_TILES)
        tiling->readTile(tiles - 1, buffer.data());
}

void exerciseImage(dravel::ImageView& image)
{
    (void)image.dataType().toString();
    if (const auto properties = image.properties()) {
        (void)properties->imageInfo().interpretation();
        (void)properties->calibration().spacing();
    }
    (void)image.viewOrigin()->displayName();
    if (const auto metadata = image.metadata()) {
        std::size_t visited = 0;
        walkMetadata(*metadata, visited);
    }
    readTiles(image);
    readPixels(image);
}

} // namespace

void exerciseView(const std::shared_ptr<dravel::View>& view)
{
    // An image view is read directly. Otherwise a multi-image view has its metadata walked and its
    // first frames read; any other view is left as it is.
    if (const auto image = dravel::ImageViewProvider::toImage(view)) {
        exerciseImage(*image);
        return;
    }
    const auto multi = dravel::MultiImageViewProvider::toMultiImage(view);
    if (!multi)
        return;
    if (const auto metadata = multi->metadata()) {
        std::size_t visited = 0;
        walkMetadata(*metadata, visited);
    }
    const uint64_t frames = multi->frameCount();
    for (uint64_t index = 0; index < std::min(frames, MAX_FRAMES); ++index) {
        try {
            // Only dravel::Error is caught per frame; errors from the metadata walk or frameCount
            // above still leave.
            exerciseImage(*multi->frame(index));
        } catch (const dravel::Error&) {
            // A bad frame ends that frame only; the next ones are still read.
        }
    }
}

} // namespace sorvex_fuzz
