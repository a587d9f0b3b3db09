// Fuzz target: WebP bytes opened by the WebP extractor over an in-memory stream, then read
// (shape, properties, metadata, the whole image, and a region at an odd origin twice: the
// second read comes from the decoded image the view keeps). A refusal must be a dravel::Error;
// anything else ends the run as a finding. Two properties abort as findings when broken:
// regions read from a fresh view (decoded by themselves) and from a view that keeps its image
// equal the same samples of a whole read, and a whole read that succeeds equals libwebp's own
// decode of the input (without fancy upsampling), which must then succeed too.
// libwebp's lossless decoder allocates the whole image's ARGB pixels before it reads them
// (1 GiB for 16383 x 16383, whatever the file's size), beyond the campaigns' allocation
// limit: the pixels of images over 4 Mpixels are not read.

#include "FuzzFiles.h"
#include "FuzzViews.h"
#include "WebPExtractorPlugin.h"

#include <dravel/Error.h>
#include <dravel/Factories.h>

#include <webp/decode.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

namespace {

constexpr uint64_t MAX_DECODED_PIXELS = uint64_t(1) << 22;
// The properties decode the image several times more: kept to smaller images.
constexpr uint64_t MAX_COMPARED_PIXELS = uint64_t(1) << 20;

using Bytes = std::vector<uint8_t>;

sorvex::ExtractorPlugin& webpExtractor()
{
    static const bool ready = [] {
        sorvex_extractor_plugin.initLog(dravel::LogLevel::LOG_INFO);
        sorvex_fuzz::silenceLogger("WebPPlugin");
        return true;
    }();
    (void)ready;
    return sorvex_extractor_plugin;
}

std::shared_ptr<dravel::ImageView> open(const uint8_t* data, std::size_t size)
{
    auto stream = dravel::StreamAccessFactory::fromBytes(Bytes(data, data + size));
    return dravel::ImageViewProvider::toImage(webpExtractor().open(stream, "WEBP", {}));
}

std::size_t elementSize(const dravel::ImageView& image)
{
    return static_cast<std::size_t>(image.dataType().byteCount());
}

void readOddRegion(dravel::ImageView& image)
{
    const auto& shape = image.shape();
    if (shape.size() != 2 || shape[0] < 2 || shape[1] < 2) return;
    const dravel::VectorXu64 size{std::min<uint64_t>(shape[0] - 1, 17), std::min<uint64_t>(shape[1] - 1, 9)};
    Bytes buffer(size[0] * size[1] * elementSize(image));
    image.readRegion(dravel::RegionXu64({1, 1}, size), buffer.data());
}

[[noreturn]] void finding(const char* what, const dravel::RegionXu64* region = nullptr)
{
    if (region)
        std::fprintf(stderr, "webp_fuzzer: %s (region at %lu,%lu of %lu x %lu)\n", what, region->origin()[0], region->origin()[1],
                     region->size()[0], region->size()[1]);
    else
        std::fprintf(stderr, "webp_fuzzer: %s\n", what);
    std::abort();
}

// The whole image, or nothing when the read is refused.
std::optional<Bytes> readWhole(dravel::ImageView& image)
{
    const auto full = dravel::RegionXu64::createFullRegion(image.shape());
    Bytes samples(full.elementCount() * elementSize(image));
    try {
        image.readRegion(full, samples.data());
    } catch (const dravel::Error&) {
        return std::nullopt;
    }
    return samples;
}

// Compares `region` read from `image` with the same samples of `whole`; a refused read is no
// finding (a corrupt image may decode in its upper part only).
void compareRegion(dravel::ImageView& image, const dravel::RegionXu64& region, const Bytes& whole)
{
    const std::size_t element = elementSize(image);
    Bytes samples(region.elementCount() * element);
    try {
        image.readRegion(region, samples.data());
    } catch (const dravel::Error&) {
        return;
    }
    const uint64_t width = image.shape()[0];
    const std::size_t rowBytes = region.size()[0] * element;
    for (uint64_t y = 0; y < region.size()[1]; ++y) {
        const uint8_t* expected = whole.data() + ((region.origin()[1] + y) * width + region.origin()[0]) * element;
        if (std::memcmp(samples.data() + y * rowBytes, expected, rowBytes) != 0)
            finding("a region read differs from the same samples of a whole read", &region);
    }
}

// libwebp's decode of the input in the view's layout; nothing when libwebp refuses it.
std::optional<Bytes> libwebpDecode(const uint8_t* data, std::size_t size, const dravel::ImageView& image)
{
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) return std::nullopt;
    config.options.no_fancy_upsampling = 1;
    config.output.colorspace = elementSize(image) == 4 ? MODE_RGBA : MODE_RGB;
    Bytes samples(image.shape()[0] * image.shape()[1] * elementSize(image));
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = samples.data();
    config.output.u.RGBA.stride = static_cast<int>(image.shape()[0] * elementSize(image));
    config.output.u.RGBA.size = samples.size();
    const bool decoded = WebPDecode(data, size, &config) == VP8_STATUS_OK;
    WebPFreeDecBuffer(&config.output);
    if (!decoded) return std::nullopt;
    return samples;
}

void checkProperties(const uint8_t* data, std::size_t size, dravel::ImageView& image)
{
    const auto& shape = image.shape();
    if (shape[0] == 0 || shape[1] == 0) return;
    const auto whole = readWhole(*open(data, size));
    if (!whole) return;
    const auto reference = libwebpDecode(data, size, image);
    if (!reference) finding("a whole read succeeds where libwebp refuses the input");
    if (*reference != *whole) finding("a whole read differs from libwebp's decode");

    // Origins of both parities, off the top row, where the input's size puts them.
    const uint64_t w = shape[0], h = shape[1];
    const std::vector<dravel::RegionXu64> regions = {
        dravel::RegionXu64({size % w, (size / 7) % h}, {std::min<uint64_t>(5, w - size % w), std::min<uint64_t>(5, h - (size / 7) % h)}),
        dravel::RegionXu64({w / 2, h / 2}, {w - w / 2, h - h / 2}),
        dravel::RegionXu64({(w - 1) | 1, (h - 1) / 3 | 1}, {1, 1}),
    };
    for (const auto& region : regions) {
        if (!dravel::RegionXu64::createFullRegion(shape).contains(region)) continue;
        compareRegion(*open(data, size), region, *whole);
    }
    auto kept = open(data, size);
    for (const auto& region : regions)
        if (dravel::RegionXu64::createFullRegion(shape).contains(region)) compareRegion(*kept, region, *whole);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    try {
        auto stream = dravel::StreamAccessFactory::fromBytes(Bytes(data, data + size));
        const auto view = webpExtractor().open(stream, "WEBP", {});
        const auto image = dravel::ImageViewProvider::toImage(view);
        if (image->shape()[0] * image->shape()[1] > MAX_DECODED_PIXELS) {
            for (const auto& chunk : *image->metadata()) (void)chunk->key();
            return 0;
        }
        sorvex_fuzz::exerciseView(view);
        readOddRegion(*image);
        readOddRegion(*image);
        if (image->shape()[0] * image->shape()[1] <= MAX_COMPARED_PIXELS) checkProperties(data, size, *image);
    } catch (const dravel::Error&) {
        // A refusal is a correct outcome.
    }
    return 0;
}
