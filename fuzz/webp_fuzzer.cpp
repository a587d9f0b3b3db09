// Fuzz target: WebP bytes opened by the WebP extractor over an in-memory stream, then read
// (shape, properties, metadata, the whole image, and a region at an odd origin twice: the
// second read comes from the decoded image the view keeps). A refusal must be a dravel::Error;
// anything else ends the run as a finding.
// libwebp's lossless decoder allocates the whole image's ARGB pixels before it reads them
// (1 GiB for 16383 x 16383, whatever the file's size), beyond the campaigns' allocation
// limit: the pixels of images over 4 Mpixels are not read.

#include "FuzzFiles.h"
#include "FuzzViews.h"
#include "WebPExtractorPlugin.h"

#include <dravel/Error.h>
#include <dravel/Factories.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

constexpr uint64_t MAX_DECODED_PIXELS = uint64_t(1) << 22;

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

void readOddRegion(dravel::ImageView& image)
{
    const auto& shape = image.shape();
    if (shape.size() != 2 || shape[0] < 2 || shape[1] < 2) return;
    const dravel::VectorXu64 size{std::min<uint64_t>(shape[0] - 1, 17), std::min<uint64_t>(shape[1] - 1, 9)};
    std::vector<uint8_t> buffer(size[0] * size[1] * static_cast<uint64_t>(image.dataType().byteCount()));
    image.readRegion(dravel::RegionXu64({1, 1}, size), buffer.data());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    try {
        auto stream = dravel::StreamAccessFactory::fromBytes(std::vector<uint8_t>(data, data + size));
        const auto view = webpExtractor().open(stream, "WEBP", {});
        const auto image = dravel::ImageViewProvider::toImage(view);
        if (image->shape()[0] * image->shape()[1] > MAX_DECODED_PIXELS) {
            for (const auto& chunk : *image->metadata()) (void)chunk->key();
            return 0;
        }
        sorvex_fuzz::exerciseView(view);
        readOddRegion(*image);
        readOddRegion(*image);
    } catch (const dravel::Error&) {
        // A refusal is a correct outcome.
    }
    return 0;
}
