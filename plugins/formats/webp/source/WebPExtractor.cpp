// WebPExtractor construction: source, feature probe, metadata chunks and origin extension.
#include "WebPExtractor.h"

#include "ViewOriginExtensionImpl.h"
#include "WebPChunkScan.h"
#include "WebPPluginIdentity.h"

#include <dravel/DataType.h>
#include <dravel/Error.h>
#include <dravel/Factories.h>
#include <dravel/MetadataNode.h>
#include <dravel/Properties.h>

#include <fmt/format.h>

#include <algorithm>

namespace {

// Every WebP header fits in the first few dozen bytes; the probe reads in small steps and
// gives up after this much.
constexpr std::size_t PROBE_STEP = 4096;
// PROBE_LIMIT is 1 MiB (1,048,576 bytes), so with 4096-byte steps the probe makes at most 256
// reads before it stops asking for more.
constexpr std::size_t PROBE_LIMIT = 1 << 20;

// Throws InvalidArgument on a null stream and Error on one without READ_SEEK, and otherwise
// returns the stream unchanged. The storage constructor passes null for a null storage, so that
// case also ends here.
std::shared_ptr<dravel::StreamAccess> checkedSource(std::shared_ptr<dravel::StreamAccess> stream)
{
    if (!stream) throw dravel::InvalidArgument("WebP source stream is null");
    if (!stream->support(dravel::StreamAccessCapability::READ_SEEK))
        throw dravel::Error("WebP source must support READ and SEEK: every read starts from its first byte");
    return stream;
}

} // namespace

WebPExtractor::WebPExtractor(const std::string& path, const std::string&, const sorvex::OptionMap&)
    : WebPExtractor(dravel::StreamAccessFactory::openFileRead(path), dravel::ViewDataOrigin::DRIVE)
{
}

WebPExtractor::WebPExtractor(std::shared_ptr<dravel::StreamAccess> stream, const std::string&, const sorvex::OptionMap&)
    : WebPExtractor(std::move(stream), dravel::ViewDataOrigin::UNKNOWN)
{
}

WebPExtractor::WebPExtractor(std::shared_ptr<dravel::RandomAccess> storage, const std::string&, const sorvex::OptionMap&)
    : WebPExtractor(storage ? dravel::StreamAccessFactory::fromRandomAccess(storage) : nullptr, dravel::ViewDataOrigin::UNKNOWN)
{
}

// common() must run first: it seeks to byte 0 and probes the header. extractMetadata() then
// rescans the chunk headers from the start of the same stream.
WebPExtractor::WebPExtractor(std::shared_ptr<dravel::StreamAccess> stream, dravel::ViewDataOrigin origin)
    : m_stream(checkedSource(std::move(stream)))
{
    common();
    extractMetadata();
    m_extensions.add(dravel::ViewOriginExtension::EXTENSION_ID,
                     std::make_shared<ViewOriginExtensionImpl>(fmt::format("{0} Extractor", WEBP_PLUGIN_NAME), origin));
}

WebPExtractor::~WebPExtractor() = default;

void WebPExtractor::common()
{
    m_capabilities = dravel::ImageCapability::READ;
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) throw dravel::Error("WebP library cannot be initialized");

    // The header is read from the first byte on, each read appended to what came before.
    m_stream->seek(0, dravel::SeekOrigin::BEGIN);
    std::vector<uint8_t> header;
    VP8StatusCode status = VP8_STATUS_NOT_ENOUGH_DATA;
    // Each pass grows the buffer by up to one step, reads into the new tail and shrinks the buffer
    // back to what arrived. It then asks WebPGetFeatures again on everything read so far. For a
    // 30-byte file, the first pass resizes to 4096, reads 30, shrinks to 30, gets OK and stops.
    while (header.size() < PROBE_LIMIT) {
        const std::size_t before = header.size();
        // The min keeps the last step short, so the buffer never passes PROBE_LIMIT.
        header.resize(std::min(before + PROBE_STEP, PROBE_LIMIT));
        const uint64_t n = m_stream->read(header.size() - before, header.data() + before);
        header.resize(before + n);
        status = WebPGetFeatures(header.data(), header.size(), &config.input);
        // A zero-byte read or end of stream ends the loop even while the library still wants more,
        // so a truncated file cannot loop forever.
        if (status != VP8_STATUS_NOT_ENOUGH_DATA || n == 0 || m_stream->isEof()) break;
    }
    // Any status other than OK throws here, including NOT_ENOUGH_DATA left over at end of stream
    // or at the limit.
    if (status != VP8_STATUS_OK) throw dravel::Error("Problem occured during retrieving image informations");

    const WebPBitstreamFeatures& features = config.input;
    // The shape is width then height, and the reading code uses index 0 as x and index 1 as y for
    // crops.
    m_shape = dravel::VectorXu64{static_cast<uint64_t>(features.width), static_cast<uint64_t>(features.height)};
    const bool alpha = features.has_alpha > 0;
    // The output mode and element type must agree: RGBA with 4 bytes per element, RGB with 3.
    // elementSize() and every stride in the reading code derive from m_type.
    m_outputMode = alpha ? MODE_RGBA : MODE_RGB;
    m_type = alpha ? dravel::DataTypeId::VEC4_UINT8 : dravel::DataTypeId::VEC3_UINT8;
    m_properties = dravel::ImageProperties::fromDataType(m_type);
    auto& info = m_properties->imageInfo();
    info.setInterpretation(dravel::ImageInterpretation::RGB);
    info.setAlpha(alpha);
    info.setAxesInterpretation(dravel::ImageTypeId::IMAGE);
}

void WebPExtractor::extractMetadata()
{
    auto root = dravel::MetadataNodeFactory::create("root");
    // Only the presence of each chunk is recorded, as an empty child node.
    const WebPMetadataChunks chunks = scanMetadataChunks(*m_stream);
    if (chunks.iccp) root->addChild(dravel::MetadataNodeFactory::create("ICCP"));
    if (chunks.exif) root->addChild(dravel::MetadataNodeFactory::create("EXIF"));
    if (chunks.xmp) root->addChild(dravel::MetadataNodeFactory::create("XMP"));
    m_metadata = std::move(root);
}
