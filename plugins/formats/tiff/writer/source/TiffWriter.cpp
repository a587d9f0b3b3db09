// TiffWriter: input adaptation, options and the write lifecycle.
#include "TiffWriter.h"

#include "FileDestination.h"
#include "PluginLogger.h"
#include "TiffCompression.h"
#include "TiffHandle.h"

#include <dravel/Error.h>
#include <dravel/Factories.h>
#include <dravel/VariantDataValue.h>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <tiffio.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <iterator>
#include <limits>
#include <string_view>
#include <vector>

#include <unistd.h>

namespace {

// The keys parseOptions acts on; any other key in the constructor's map is reported in one warning
// and otherwise ignored.
constexpr std::string_view OPTION_KEYS[] = {"compression", "bigtiff", "tileSize", "forceStrips", "lutPolicy"};

const char* const TILE_SIZE_NOT_VALID =
    "tileSize is not valid. Cannot be bigger than whole image. Components must be multiples of 16.";

} // namespace

// The format argument is not used. The view is adapted before the stream is checked, so a bad view
// throws first, and options are parsed last so that the JPEG check in setCompression can already
// walk m_input.
TiffWriter::TiffWriter(std::shared_ptr<dravel::View> view, std::shared_ptr<dravel::StreamAccess> stream,
                       const std::string&, const sorvex::OptionMap& options)
    : m_input(adaptInputView(std::move(view)))
    , m_outputStream(std::move(stream))
{
    if (!m_outputStream || !m_outputStream->support(dravel::StreamAccessCapability::WRITE))
        throw dravel::InvalidArgument("output stream must support WRITE capability");
    parseOptions(options);
}

// Only the path is stored: nothing on disk is created or opened until writeInit builds the
// FileDestination.
TiffWriter::TiffWriter(std::shared_ptr<dravel::View> view, const std::string& path, const std::string&,
                       const sorvex::OptionMap& options)
    : m_input(adaptInputView(std::move(view)))
    , m_outputPath(path)
{
    parseOptions(options);
}

TiffWriter::~TiffWriter()
{
    abandonOutput();
}

// Every input becomes a MultiImageView: a 2-D image is wrapped as its only frame, a 3-D image is
// split by unstack along axis 2, and a multi-image view passes through unchanged. Any other image
// dimension count, or any other view type, throws InvalidArgument.
std::shared_ptr<dravel::MultiImageView> TiffWriter::adaptInputView(std::shared_ptr<dravel::View> view)
{
    if (dravel::ImageViewProvider::isImage(view)) {
        auto image = dravel::ImageViewProvider::toImage(view);
        if (image->dimensionCount() == 2) {
            auto frames = dravel::MultiImageViewFactory::create();
            frames->addFrame(image);
            return frames;
        }
        if (image->dimensionCount() == 3)
            return dravel::MultiImageViewFactory::unstack(image, 2);
        throw dravel::InvalidArgument("image views with a dimension count over 4 are not supported");
    }
    if (dravel::MultiImageViewProvider::isMultiImage(view))
        return dravel::MultiImageViewProvider::toMultiImage(view);
    throw dravel::InvalidArgument("input view type not supported");
}

void TiffWriter::parseOptions(const sorvex::OptionMap& options)
{
    // A key the writer does not know is most likely a typo: it is named rather than passed over.
    std::vector<std::string> unused;
    for (const std::string& key : options.keys())
        if (std::find(std::begin(OPTION_KEYS), std::end(OPTION_KEYS), key) == std::end(OPTION_KEYS))
            unused.push_back(key);
    // Sorted so the warning lists unknown keys in a stable order: {"zeta", "alpha"} warns "alpha,
    // zeta".
    std::sort(unused.begin(), unused.end());
    if (!unused.empty())
        PLUGIN_LOG_WARN("options not used by the TIFF writer: {0}", fmt::join(unused, ", "));

    // Every key present takes effect, in this order.
    if (options.has("compression"))
        setCompression(options.getString("compression"));
    if (options.has("bigtiff"))
        setBigTiff(options.getBool("bigtiff"));
    if (options.has("tileSize")) {
        if (options.count("tileSize") != 2)
            throw dravel::InvalidArgument("tileSize must be a 2D vector");
        // The count was checked first, so reading size[1] stays within the option's two values.
        const int64_t* size = options.getIntPtr("tileSize");
        setTileSize(dravel::Vector2i64{size[0], size[1]});
    }
    if (options.has("forceStrips"))
        setForceStrips(options.getBool("forceStrips"));
    if (options.has("lutPolicy"))
        setLutPolicy(options.getInt("lutPolicy"));
}

// The run-time counterpart of parseOptions. bigtiff and forceStrips take any nonzero integer as
// true, and any other name, lutPolicy included, throws InvalidArgument.
void TiffWriter::setOption(const std::string& name, std::shared_ptr<dravel::VariantDataValue> value)
{
    if (name == "compression") {
        setCompression(dravel::VariantDataValueConverter::toString(value));
    } else if (name == "bigtiff") {
        setBigTiff(dravel::VariantDataValueConverter::toInt64(value) != 0);
    } else if (name == "tileSize") {
        // A null value or one without exactly two elements is refused before toInt64Array fills
        // the two-element size.
        if (!value || value->elementCount() != 2)
            throw dravel::InvalidArgument("tileSize must be a 2D vector");
        dravel::Vector2i64 size{0, 0};
        dravel::VariantDataValueConverter::toInt64Array(value, size.data(), 2);
        setTileSize(size);
    } else if (name == "forceStrips") {
        setForceStrips(dravel::VariantDataValueConverter::toInt64(value) != 0);
    } else {
        throw dravel::InvalidArgument(fmt::format("unsupported option {0}", name));
    }
}

void TiffWriter::setCompression(const std::string& value)
{
    // An unknown codec name throws before m_compression changes, so the previous codec stays in
    // force.
    const auto code = TiffCompression::writtenCode(value);
    if (!code)
        throw dravel::InvalidArgument(fmt::format("unsupported compression codec {0}", value));
    // Samples JPEG cannot hold are refused now, before anything is written.
    if (*code == COMPRESSION_JPEG)
        requireStorableFrames(*code);
    m_compression = *code;
}

void TiffWriter::setBigTiff(bool value)
{
    m_isBigTiff = value;
}

void TiffWriter::setTileSize(const dravel::Vector2i64& value)
{
    // Checked while still signed: a negative side such as -16 would otherwise become a huge
    // unsigned value.
    if (value[0] <= 0 || value[1] <= 0)
        throw dravel::InvalidArgument("tileSize components must be positive non-null values");
    const dravel::Vector2u64 size{static_cast<uint64_t>(value[0]), static_cast<uint64_t>(value[1])};
    // A refused size leaves the previous setting in force.
    if (!isTileSizeValid(size))
        throw dravel::InvalidArgument(TILE_SIZE_NOT_VALID);
    m_tileSize = size;
    m_isCustomTileSize = true;
}

void TiffWriter::setForceStrips(bool value)
{
    m_forceStrips = value;
}

void TiffWriter::setLutPolicy(int64_t value)
{
    // The int64 is range-checked before the cast, so 3 or -1 throws instead of becoming an
    // out-of-range enum value.
    if (value < LUT_POLICY_IGNORE_LUT || value > LUT_POLICY_LABEL_8_LUT)
        throw dravel::InvalidArgument("lutPolicy must be between 0 and 2");
    m_lutPolicy = static_cast<LUT_POLICY>(value);
}

// Each side must be a positive multiple of 16 no larger than the smallest frame along that axis.
// With a smallest extent of {40, 64}, {32, 48} passes, while {48, 16} fails because 48 > 40.
bool TiffWriter::isTileSizeValid(const dravel::VectorXu64& size)
{
    if (size.size() != 2)
        return false;
    // A zero side could never advance over the image.
    for (uint64_t side : size)
        if (side == 0 || side % 16 != 0)
            return false;
    const dravel::Vector2u64& smallest = smallestFrameExtent();
    return size[0] <= smallest[0] && size[1] <= smallest[1];
}

// The result is cached until writeInit resets it. If no frame has two axes, both sides stay at the
// uint64 maximum, so any multiple of 16 passes the extent check.
const dravel::Vector2u64& TiffWriter::smallestFrameExtent()
{
    if (!m_smallestFrameExtent) {
        constexpr uint64_t UNLIMITED = std::numeric_limits<uint64_t>::max();
        dravel::Vector2u64 smallest{UNLIMITED, UNLIMITED};
        const uint64_t frames = m_input->frameCount();
        for (uint64_t i = 0; i < frames; ++i) {
            const dravel::VectorXu64& shape = m_input->frame(i)->shape();
            // Frames without two axes are refused when they are written.
            if (shape.size() < 2)
                continue;
            smallest[0] = std::min(smallest[0], shape[0]);
            smallest[1] = std::min(smallest[1], shape[1]);
        }
        m_smallestFrameExtent = smallest;
    }
    return *m_smallestFrameExtent;
}

void TiffWriter::writeAll()
{
    writeInit();
    writeData();
    writeFinish();
}

void TiffWriter::writeInit()
{
    // Dropping any earlier output first means a repeated writeInit discards the unfinished file
    // instead of appending to it; the stage, failure text and extent cache start over too.
    abandonOutput();
    m_stage = Stage::IDLE;
    m_failure.clear();
    m_smallestFrameExtent.reset();
    try {
        // A file without directories is no TIFF file: refused before the destination is touched.
        if (m_input->frameCount() == 0)
            throw dravel::Error("the view has no frame to write");
        requireStorableFrames(m_compression);
        // "w8" is libtiff's mode string for a BigTIFF file, "w" for classic TIFF.
        const std::string mode = m_isBigTiff ? "w8" : "w";
        // An empty path means the stream constructor was used.
        if (m_outputPath.empty()) {
            m_tiff = std::make_shared<TiffHandle>(m_outputStream, mode);
        } else {
            m_destination = std::make_unique<FileDestination>(m_outputPath, FileDestination::Access::READ_WRITE);
            // libtiff closes the descriptor it is given; the destination keeps its own to commit.
            const int fd = ::dup(m_destination->descriptor());
            if (fd < 0)
                throw dravel::Error(
                    fmt::format("Cannot write '{}': {}", m_destination->target(), std::strerror(errno)));
            m_tiff = std::make_shared<TiffHandle>(fd, m_destination->target(), mode);
        }
    } catch (...) {
        // Any failure here leaves the writer FAILED with the reason recorded, so a later
        // writeFinish reports it; the exception still propagates to the caller.
        fail("writeInit");
        throw;
    }
    m_stage = Stage::OPEN;
}

void TiffWriter::writeData()
{
    // Only OPEN may write. A second call gets its own message, while IDLE and FAILED both ask for
    // writeInit.
    if (m_stage == Stage::DATA_WRITTEN)
        throw dravel::Error("writeData was already called: writeInit must be called to write the file again");
    if (m_stage != Stage::OPEN)
        throw dravel::Error("writeInit must be called before writeData");
    try {
        const uint64_t frames = m_input->frameCount();
        for (uint64_t i = 0; i < frames; ++i)
            writeFrame(i);
    } catch (...) {
        // A frame that fails part way through drops the whole output, so no partial file is
        // committed.
        fail("writeData");
        throw;
    }
    m_stage = Stage::DATA_WRITTEN;
}

void TiffWriter::writeFinish()
{
    // Reports the recorded step and reason, e.g. "Cannot complete the file: the earlier writeData
    // failed: <reason>".
    if (m_stage == Stage::FAILED)
        throw dravel::Error(fmt::format("Cannot complete the file: the earlier {}", m_failure));
    // IDLE covers both "never opened" and "already completed", so a repeated writeFinish is a
    // no-op.
    if (m_stage == Stage::IDLE)
        return;
    try {
        if (m_stage != Stage::DATA_WRITTEN)
            throw dravel::Error("writeData must be called before writeFinish");
        // Errors while libtiff writes out what it still holds are the write's errors.
        m_tiff->close();
        // The handle is closed and released before commit, so the committed file holds everything
        // libtiff had buffered.
        m_tiff.reset();
        if (m_destination)
            m_destination->commit();
        m_destination.reset();
    } catch (...) {
        fail("writeFinish");
        throw;
    }
    // Back to IDLE: another writeFinish does nothing, and writing again needs a new writeInit.
    m_stage = Stage::IDLE;
}

void TiffWriter::abandonOutput() noexcept
{
    // The handle closes first: a temporary file is then removed, never put in place.
    m_tiff.reset();
    m_destination.reset();
}

// Must run inside a catch handler: the bare throw rethrows the exception in flight only to read
// its message. Exceptions not derived from std::exception leave "unknown error". Both are caught
// here, so noexcept holds.
void TiffWriter::fail(const char* step) noexcept
{
    abandonOutput();
    m_stage = Stage::FAILED;
    std::string reason = "unknown error";
    try {
        throw;
    } catch (const std::exception& error) {
        reason = error.what();
    } catch (...) {
    }
    m_failure = fmt::format("{} failed: {}", step, reason);
}

std::string TiffWriter::name() const
{
    // The same name and version are reported whatever format string the writer was constructed
    // with.
    return "TiffPlugin";
}

std::string TiffWriter::version() const
{
    return "4.2.0";
}
