// WebPExtractor region reads: one-shot decodes of the source, cropped, or of the whole image kept.
#include "WebPExtractor.h"

#include <dravel/Error.h>

#include <cstring>

namespace {

// The decoded image is kept for further partial reads only up to this size; larger images
// decode every region on its own.
constexpr uint64_t KEPT_IMAGE_LIMIT = uint64_t(256) << 20;

// Frees the decoder's own output memory whatever way the read ends.
struct DecoderOutput {
    WebPDecoderConfig config;
    ~DecoderOutput() { WebPFreeDecBuffer(&config.output); }
};

} // namespace

std::size_t WebPExtractor::elementSize() const
{
    return static_cast<std::size_t>(m_type.byteCount());
}

void WebPExtractor::read(const dravel::VectorXu64& index, void* destination)
{
    readRegion(dravel::RegionXu64(index, dravel::VectorXu64::createUniform(index.size(), 1)), destination);
}

void WebPExtractor::readRegion(const dravel::RegionXu64& region, void* destination)
{
    const auto full = dravel::RegionXu64::createFullRegion(m_shape);
    if (!full.contains(region)) throw dravel::InvalidArgument("Required region out of image bounds");
    if (region.isEmpty()) return;
    auto* out = static_cast<uint8_t*>(destination);
    if (m_image) {
        copyFromImage(region, out);
        return;
    }
    const WebPImageData data = readImageData(*m_stream);
    if (region == full) {
        // Straight into the caller's memory.
        DecoderOutput output;
        decode(data, region, output.config, out, full.elementCount() * elementSize());
        return;
    }
    if (m_partiallyRead && full.elementCount() * elementSize() <= KEPT_IMAGE_LIMIT) {
        decodeWholeImage(data);
        copyFromImage(region, out);
        return;
    }
    m_partiallyRead = true;
    decodeRegion(data, region, out);
}

void WebPExtractor::decode(const WebPImageData& data, const dravel::RegionXu64& crop, WebPDecoderConfig& config,
                           uint8_t* destination, std::size_t destinationSize) const
{
    if (!WebPInitDecoderConfig(&config)) throw dravel::Error("WebP library cannot be initialized");
    config.options.bypass_filtering = 0;
    config.options.no_fancy_upsampling = 1;
    config.options.use_cropping = crop != dravel::RegionXu64::createFullRegion(m_shape) ? 1 : 0;
    config.options.crop_left = static_cast<int>(crop.origin()[0]);
    config.options.crop_top = static_cast<int>(crop.origin()[1]);
    config.options.crop_width = static_cast<int>(crop.size()[0]);
    config.options.crop_height = static_cast<int>(crop.size()[1]);
    config.output.colorspace = m_outputMode;
    if (destination) {
        config.output.is_external_memory = 1;
        config.output.u.RGBA.rgba = destination;
        config.output.u.RGBA.stride = static_cast<int>(crop.size()[0] * elementSize());
        config.output.u.RGBA.size = destinationSize;
    }
    if (WebPDecode(data.bytes.data(), data.bytes.size(), &config) != VP8_STATUS_OK)
        throw dravel::Error("Error occured during WEBP decoding");
}

void WebPExtractor::decodeRegion(const WebPImageData& data, const dravel::RegionXu64& region, uint8_t* destination) const
{
    const auto& origin = region.origin();
    const auto& size = region.size();
    // Lossy crops start on even coordinates. Filtered alpha rows are rebuilt from the rows
    // above them, which the decoder skips above a crop's top: such crops start at row 0.
    const dravel::VectorXu64 offset{origin[0] % 2, data.filteredAlpha ? origin[1] : origin[1] % 2};
    DecoderOutput output;
    if (offset[0] == 0 && offset[1] == 0) {
        decode(data, region, output.config, destination, region.elementCount() * elementSize());
        return;
    }
    // Decode from the adjusted origin and copy the region out of the decoder's memory.
    const dravel::RegionXu64 crop(dravel::VectorXu64{origin[0] - offset[0], origin[1] - offset[1]},
                                  dravel::VectorXu64{size[0] + offset[0], size[1] + offset[1]});
    decode(data, crop, output.config, nullptr, 0);
    const WebPRGBABuffer& decoded = output.config.output.u.RGBA;
    const std::size_t rowBytes = size[0] * elementSize();
    for (uint64_t y = 0; y < size[1]; ++y)
        std::memcpy(destination + y * rowBytes, decoded.rgba + (y + offset[1]) * decoded.stride + offset[0] * elementSize(), rowBytes);
}

void WebPExtractor::decodeWholeImage(const WebPImageData& data)
{
    const auto full = dravel::RegionXu64::createFullRegion(m_shape);
    // Left uninitialised: the decoder writes every byte.
    const std::size_t size = full.elementCount() * elementSize();
    std::unique_ptr<uint8_t[]> image(new uint8_t[size]);
    DecoderOutput output;
    decode(data, full, output.config, image.get(), size);
    m_image = std::move(image);
}

void WebPExtractor::copyFromImage(const dravel::RegionXu64& region, uint8_t* destination) const
{
    const std::size_t imageRowBytes = m_shape[0] * elementSize();
    const std::size_t rowBytes = region.size()[0] * elementSize();
    const uint8_t* source = m_image.get() + region.origin()[1] * imageRowBytes + region.origin()[0] * elementSize();
    for (uint64_t y = 0; y < region.size()[1]; ++y) std::memcpy(destination + y * rowBytes, source + y * imageRowBytes, rowBytes);
}
