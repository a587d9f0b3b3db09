// WebPWriter: construction, options, the three writing steps and the encoder's output.
#include "WebPWriter.h"

#include "DescriptorStream.h"
#include "PluginLogger.h"
#include "ViewConverter.h"
#include "WebPPluginIdentity.h"

#include <dravel/DataType.h>
#include <dravel/Error.h>
#include <dravel/Factories.h>
#include <dravel/VariantDataValue.h>
#include <sorvex/Errors.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <string_view>
#include <utility>
#include <vector>

namespace {

// Only these keys are applied by configure. Any other key in the options is logged as unused and
// otherwise ignored.
constexpr std::string_view OPTION_KEYS[] = {"lossless", "quality", "method", "alpha_compression", "alpha_quality"};

// The code is used as an index into the table of 12 texts, and anything negative or past the end
// reads "Unknown error". For example, VP8_ENC_ERROR_BAD_DIMENSION (5) gives "picture has invalid
// width/height".
std::string encodingErrorText(WebPEncodingError code)
{
    static const std::array<const char*, 12> texts = {
        "Unknown error",
        "memory error allocating objects",
        "memory error while flushing bits",
        "a pointer parameter is NULL",
        "configuration is invalid",
        "picture has invalid width/height",
        "partition is bigger than 512k",
        " partition is bigger than 16M",
        "error while flushing bytes",
        "file is bigger than 4G",
        "abort request by user",
        "list terminator.always last",
    };
    const int index = static_cast<int>(code);
    return index >= 0 && index < static_cast<int>(texts.size()) ? texts[index] : "Unknown error";
}

// Only these three interpretations count as colour. Every other one, UNKNOWN included, is treated
// as grey by the checks below.
bool isColour(dravel::ImageInterpretation interpretation)
{
    using dravel::ImageInterpretation;
    return interpretation == ImageInterpretation::RGB || interpretation == ImageInterpretation::SRGB ||
           interpretation == ImageInterpretation::YCC;
}

} // namespace

// A host stream is checked for WRITE at construction. The path constructor opens nothing until
// writeInit.
WebPWriter::WebPWriter(std::shared_ptr<dravel::View> view, std::shared_ptr<dravel::StreamAccess> output, const std::string&,
                       const sorvex::OptionMap& options)
    : m_output(std::move(output))
{
    if (!m_output || !m_output->support(dravel::StreamAccessCapability::WRITE))
        throw dravel::InvalidArgument("output stream must support WRITE capability");
    adoptView(view);
    configure(options);
}

WebPWriter::WebPWriter(std::shared_ptr<dravel::View> view, const std::string& path, const std::string&,
                       const sorvex::OptionMap& options)
    : m_path(path)
{
    adoptView(view);
    configure(options);
}

// The picture is freed only if writeInit initialised it; before that its fields were never set.
WebPWriter::~WebPWriter()
{
    if (m_state != DONE) PLUGIN_LOG_WARN("WebPWriter not in DONE state, but will be destroyed");
    if (m_pictureInitialized) WebPPictureFree(&m_picture);
}

void WebPWriter::adoptView(const std::shared_ptr<dravel::View>& view)
{
    m_view = ViewConverter::toImageView2D(view);
    if (m_view->shape().size() != 2) throw dravel::Error("Unsupported image dimension");

    const dravel::DataType type = m_view->dataType();
    const unsigned components = type.elementCount();
    // The accepted elements are 1 to 4 components of raw 8-bit unsigned integers.
    if (type.primitiveType() != dravel::PrimitiveTypeId::UNSIGNED_INTEGER || type.bitDepth() != 8 || components < 1 ||
        components > 4 || type.interpretation() != dravel::DataTypeInterpretation::RAW)
        throw sorvex::UnsupportedFormat(fmt::format("Unsupported data type {}", type.toString()).c_str());

    const auto properties = m_view->properties();
    const auto interpretation = properties ? properties->imageInfo().interpretation() : dravel::ImageInterpretation::UNKNOWN;
    // Together these three checks allow colour with 3 or 4 components and any other interpretation
    // with 1 or 2. For example, UNKNOWN with 3 components throws the colorspace error, while RGB
    // with 2 throws UnsupportedFormat.
    if (interpretation == dravel::ImageInterpretation::UNKNOWN && components > 2)
        throw dravel::Error("Cannot determine colorspace to apply");
    if (isColour(interpretation) && components < 3)
        throw sorvex::UnsupportedFormat(
            fmt::format("Unsupported data type {}: RGB, SRGB and YCC images have 3 components, 4 with alpha", type.toString()).c_str());
    if (!isColour(interpretation) && components > 2)
        throw sorvex::UnsupportedFormat(
            fmt::format("Unsupported data type {}: only RGB, SRGB and YCC images may have 3 or 4 components", type.toString()).c_str());

    // Alpha is the last component of a 4-component colour or 2-component grey element.
    m_alpha = components == (isColour(interpretation) ? 4U : 2U);
    // A disagreeing alpha flag in the properties only produces a warning.
    if (properties && properties->imageInfo().hasAlpha() != m_alpha)
        PLUGIN_LOG_WARN("The view's alpha flag is {} but its {} components say {}; the components decide",
                        properties->imageInfo().hasAlpha(), components, m_alpha);
}

void WebPWriter::configure(const sorvex::OptionMap& options)
{
    // These are the writer's defaults: preset quality 60, then lossless, method 3, compressed
    // alpha at quality 100. Options given to the constructor override them.
    if (!WebPConfigPreset(&m_config, WEBP_PRESET_DEFAULT, 60)) throw dravel::Error("Error at Webp configuration preset");
    m_config.lossless = 1;
    m_config.method = 3;
    m_config.alpha_compression = 1;
    m_config.alpha_quality = 100;
    // A key the writer does not know is most likely a typo: it is named rather than passed over.
    std::vector<std::string> unused;
    // Sorting makes the warning's key order independent of the order in which the map lists its
    // keys.
    for (const std::string& key : options.keys())
        if (std::find(std::begin(OPTION_KEYS), std::end(OPTION_KEYS), key) == std::end(OPTION_KEYS)) unused.push_back(key);
    std::sort(unused.begin(), unused.end());
    if (!unused.empty()) PLUGIN_LOG_WARN("options not used by the WebP writer: {}", fmt::join(unused, ", "));

    // The options go through the same setters as setOption, so an out-of-range value makes the
    // constructor throw.
    if (options.has("lossless")) setLossless(options.getBool("lossless"));
    if (options.has("quality")) setQuality(options.getFloat("quality"));
    if (options.has("method")) setMethod(options.getInt("method"));
    if (options.has("alpha_compression")) setAlphaCompression(options.getBool("alpha_compression"));
    if (options.has("alpha_quality")) setAlphaQuality(options.getInt("alpha_quality"));
}

void WebPWriter::setLossless(bool lossless)
{
    m_config.lossless = lossless ? 1 : 0;
}

void WebPWriter::setQuality(double quality)
{
    // The isfinite test is needed because NaN passes both comparisons.
    if (!std::isfinite(quality) || quality < 0 || quality > 100)
        throw dravel::Error("Quality should be between 0 (lossy: smallest, lossless: fastest) and 100 (lossy: largest, "
                            "lossless: slowest/best)");
    m_config.quality = static_cast<float>(quality);
}

void WebPWriter::setMethod(int64_t method)
{
    // The unsigned cast turns any negative value into a huge one, so a single comparison rejects
    // both ends. For example, -1 becomes 2^64-1, which is greater than 6.
    if (static_cast<uint64_t>(method) > 6) throw dravel::Error("Method should be between 0 (fast) and 6 (slower-better)");
    m_config.method = static_cast<int>(method);
}

void WebPWriter::setAlphaCompression(bool compression)
{
    m_config.alpha_compression = compression ? 1 : 0;
}

void WebPWriter::setAlphaQuality(int64_t quality)
{
    // The same unsigned cast rejects negative qualities along with those above 100.
    if (static_cast<uint64_t>(quality) > 100)
        throw dravel::Error("Alpha quality should be between 0 (smallest size) and 100 (lossless)");
    m_config.alpha_quality = static_cast<int>(quality);
}

void WebPWriter::setOption(const std::string& key, std::shared_ptr<dravel::VariantDataValue> value)
{
    // Options can change only before writeInit, which validates the configuration that writeData
    // later encodes with.
    if (m_state != NOT_STARTED) throw sorvex::EncodingError("Calling setOption whereas header has already been written.");
    using Converter = dravel::VariantDataValueConverter;
    // Booleans arrive as integers, and any non-zero value means true.
    if (key == "lossless")
        setLossless(Converter::toInt64(value) != 0);
    else if (key == "quality")
        setQuality(Converter::toDouble(value));
    else if (key == "method")
        setMethod(Converter::toInt64(value));
    else if (key == "alpha_compression")
        setAlphaCompression(Converter::toInt64(value) != 0);
    else if (key == "alpha_quality")
        setAlphaQuality(Converter::toInt64(value));
    else
        throw dravel::Error("Unknown option parameter. Impossible to set option");
}

std::string WebPWriter::name() const
{
    return WEBP_PLUGIN_NAME;
}

std::string WebPWriter::version() const
{
    return WEBP_PLUGIN_VERSION;
}

void WebPWriter::writeAll()
{
    writeInit();
    writeData();
    writeFinish();
}

void WebPWriter::writeInit()
{
    if (m_state != NOT_STARTED) throw sorvex::EncodingError("Calling writeInit() whereas header has already been written.");
    // A path destination is opened here, so a writer that is never written leaves its file
    // untouched.
    if (!m_path.empty()) openDestination();
    // A refused writeFinish let go of a host stream: there is nothing left to write to.
    if (!m_output) throw sorvex::EncodingError("Calling writeInit() whereas the output stream was released by writeFinish.");
    // The start position is kept only for a seekable host stream. Without it, rewindOutput cannot
    // retry an encode into that stream.
    if (m_output->support(dravel::StreamAccessCapability::SEEK)) m_startPosition = m_output->tell();
    m_currentView = m_view;
    if (!WebPValidateConfig(&m_config)) throw dravel::Error("Webp Configuration not correctly initialized");
    if (!WebPPictureInit(&m_picture)) throw dravel::Error("Version Error - cannot initialize picture");
    m_pictureInitialized = true;
    m_state = HEADER_WRITTEN;
    // The encoder hands its output to write_method, which finds this writer again through
    // custom_ptr.
    m_picture.writer = write_method;
    m_picture.custom_ptr = this;
    // Sizes beyond the encoder's limit are refused by writeData; none is wrapped here.
    const auto& shape = m_currentView->shape();
    // Clamping to one past the limit keeps the int cast from wrapping. A width of 2^32+5 becomes
    // WEBP_MAX_DIMENSION+1 rather than 5, and writeData refuses it.
    m_picture.width = static_cast<int>(std::min<uint64_t>(shape[0], WEBP_MAX_DIMENSION + 1));
    m_picture.height = static_cast<int>(std::min<uint64_t>(shape[1], WEBP_MAX_DIMENSION + 1));
}

void WebPWriter::writeData()
{
    if (m_state != HEADER_WRITTEN) throw sorvex::EncodingError("Writing data whereas header has not been written yet.");
    if (!m_output) throw sorvex::EncodingError("Writing data whereas the output was released by writeFinish.");
    // After a failed encode, the output is taken back to where the writer started before encoding
    // again.
    if (m_encodeFailed) rewindOutput();
    // Refused before any sample is read or any buffer allocated.
    const auto& shape = m_currentView->shape();
    // A zero or oversized side is reported with the encoder's own bad-dimension text.
    if (shape[0] == 0 || shape[1] == 0 || shape[0] > WEBP_MAX_DIMENSION || shape[1] > WEBP_MAX_DIMENSION)
        throw encodingError(VP8_ENC_ERROR_BAD_DIMENSION);

    const auto properties = m_currentView->properties();
    const auto interpretation = properties ? properties->imageInfo().interpretation() : dravel::ImageInterpretation::UNKNOWN;
    // RGB and SRGB share one path and YCC has another. Every other interpretation, UNKNOWN
    // included, is written as grey.
    if (interpretation == dravel::ImageInterpretation::RGB || interpretation == dravel::ImageInterpretation::SRGB)
        initializeRGB();
    else if (interpretation == dravel::ImageInterpretation::YCC)
        initializeYCC();
    else
        initializeGrayscale();

    // The field is cleared so that only an exception raised by this encode's callbacks is
    // rethrown.
    m_writeFailure = nullptr;
    const bool encoded = WebPEncode(&m_config, &m_picture) != 0;
    // On failure the state stays HEADER_WRITTEN, so writeData may be called again; the flag makes
    // that call rewind first. The error code is read before the picture is freed. An exception
    // thrown by the stream takes precedence over the encoder's code.
    if (!encoded) {
        m_encodeFailed = true;
        const WebPEncodingError code = m_picture.error_code;
        WebPPictureFree(&m_picture);
        if (m_writeFailure) std::rethrow_exception(std::exchange(m_writeFailure, nullptr));
        throw encodingError(code);
    }
    m_encodeFailed = false;
    m_state = DATA_WRITTEN;
}

void WebPWriter::writeFinish()
{
    // Once a commit has failed, every later writeFinish throws with the stored message.
    if (!m_finishFailure.empty())
        throw sorvex::EncodingError(fmt::format("Cannot complete the file: the earlier writeFinish failed: {}", m_finishFailure).c_str());
    // Finishing too early drops the output. A later writeData then throws, and a later writeInit
    // on a host stream does too.
    if (m_state != DATA_WRITTEN) {
        releaseOutput();
        throw sorvex::EncodingError("Finishing file whereas data have not been written yet.");
    }
    WebPPictureFree(&m_picture);
    try {
        // Only a file destination is committed; a host stream stays with its owner.
        if (m_destination) m_destination->commit();
    } catch (const std::exception& error) {
        m_finishFailure = error.what();
        releaseOutput();
        throw;
    }
    // On success the output and the view are dropped and the writer reaches DONE, the only state
    // in which the destructor does not warn.
    m_destination.reset();
    m_output.reset();
    m_currentView.reset();
    m_state = DONE;
}

void WebPWriter::openDestination()
{
    m_destination = std::make_unique<FileDestination>(m_path, FileDestination::Access::WRITE_ONLY);
    // The output stream writes to the destination's descriptor.
    m_output = std::make_shared<DescriptorStream>(m_destination->descriptor(), m_destination->target());
}

void WebPWriter::rewindOutput()
{
    // Nothing written, nothing to take back.
    if (!m_outputTouched) return;
    // A file destination must be able to restart, and it then gets a fresh stream on its
    // descriptor. A host stream instead seeks back to the position recorded by writeInit.
    if (m_destination) {
        if (!m_destination->canRestart())
            throw sorvex::EncodingError(
                fmt::format("Cannot encode again: the bytes of the failed encode cannot be taken back from '{}'", m_destination->target())
                    .c_str());
        m_destination->restart();
        m_output = std::make_shared<DescriptorStream>(m_destination->descriptor(), m_destination->target());
    } else {
        if (!m_startPosition)
            throw sorvex::EncodingError(
                "Cannot encode again: the failed encode wrote into a stream that cannot seek back to where the writer started");
        m_output->seek(static_cast<int64_t>(*m_startPosition), dravel::SeekOrigin::BEGIN);
    }
    // Clearing the flag means a second rewind before any new write does nothing.
    m_outputTouched = false;
}

void WebPWriter::releaseOutput() noexcept
{
    // This is used on error paths, and being noexcept it cannot replace the error being thrown.
    m_output.reset();
    // Nothing complete was written: an existing file keeps its content.
    m_destination.reset();
}

dravel::Error WebPWriter::encodingError(WebPEncodingError code)
{
    return dravel::Error(fmt::format("Error occured during encoding: '{}'", encodingErrorText(code)));
}

// This returns 1 only when the whole buffer is written; 0 makes WebPEncode fail. The flag is set
// before writing, so even a partial write is rewound later. An exception cannot pass through the
// encoder, so it is stored for writeData to rethrow. The local shared_ptr keeps the stream alive
// for the duration of the write.
int WebPWriter::write_method(const uint8_t* data, size_t size, const WebPPicture* picture)
{
    auto* writer = static_cast<WebPWriter*>(picture->custom_ptr);
    const std::shared_ptr<dravel::StreamAccess> stream = writer->m_output;
    if (!stream) return 0;
    writer->m_outputTouched = true;
    try {
        return stream->write(size, data) == size ? 1 : 0;
    } catch (...) {
        writer->m_writeFailure = std::current_exception();
        return 0;
    }
}
