// TiffWriter: the directory of one frame, its metadata tags and its EXIF sub-directory.
#include "TiffWriter.h"

#include "PluginLogger.h"
#include "TiffHandle.h"
#include "TiffRational.h"
#include "TiffTagRegistry.h"
#include "XMLHelper.h"

#include <dravel/Error.h>
#include <dravel/MetadataNode.h>
#include <dravel/Properties.h>
#include <dravel/VariantDataValue.h>

#include <fmt/format.h>
#include <tiffio.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace {

constexpr uint64_t MAX_TIFF_EXTENT = std::numeric_limits<uint32_t>::max();
// PageNumber holds 16-bit values: longer sequences are written without it.
constexpr uint64_t MAX_PAGE_NUMBERED_FRAMES = std::numeric_limits<uint16_t>::max();

struct Photometric {
    uint16_t code = PHOTOMETRIC_MINISBLACK;
    uint16_t sampleCount = 1;
};

uint16_t _sampleFormat(const dravel::DataType& type)
{
    switch (type.primitiveType()) {
    case dravel::PrimitiveTypeId::UNSIGNED_INTEGER:
        return SAMPLEFORMAT_UINT;
    case dravel::PrimitiveTypeId::SIGNED_INTEGER:
        return SAMPLEFORMAT_INT;
    case dravel::PrimitiveTypeId::FLOATING_POINT:
        return SAMPLEFORMAT_IEEEFP;
    default:
        throw dravel::Error(fmt::format("unsupported type {0}", type.toString()));
    }
}

// The photometric interpretation of every kind of frame but LABEL.
Photometric _photometric(dravel::ImageInterpretation interpretation, uint16_t samplesPerPixel)
{
    switch (interpretation) {
    case dravel::ImageInterpretation::UNKNOWN:
        if (samplesPerPixel == 1)
            return {PHOTOMETRIC_MINISBLACK, 1};
        if (samplesPerPixel == 3)
            return {PHOTOMETRIC_RGB, 3};
        throw dravel::Error("can't guess actual photometric interpretation");
    case dravel::ImageInterpretation::GRAYSCALE:
    case dravel::ImageInterpretation::BINARY:
        return {PHOTOMETRIC_MINISBLACK, 1};
    case dravel::ImageInterpretation::RGB:
        return {PHOTOMETRIC_RGB, 3};
    default:
        throw dravel::Error("unsupported pixel interpretation");
    }
}

struct ResolutionUnit {
    uint16_t code = RESUNIT_NONE;
    // Centimetres in one unit of the spacing, for units written in centimetres.
    double centimetres = 1.0;
};

// Inches and centimetres are TIFF's own units; other lengths are written in centimetres so
// that the physical pixel size survives. A unit with no length meaning gives none.
ResolutionUnit _resolutionUnit(const std::string& unit)
{
    static constexpr std::pair<std::string_view, double> CENTIMETRES[] = {
        {"km", 1e5},
        {"m", 1e2},
        {"dm", 1e1},
        {"cm", 1.0},
        {"mm", 1e-1},
        {"um", 1e-4},
        {"\u00B5m", 1e-4}, // micro sign
        {"\u03BCm", 1e-4}, // Greek mu
        {"nm", 1e-7},
        {"pm", 1e-10},
        {"\u00C5", 1e-8}, // angstrom, as a letter
        {"\u212B", 1e-8}, // angstrom sign
        {"ft", 30.48},
        {"yd", 91.44},
        {"mi", 160934.4},
    };
    if (unit.empty())
        return {};
    if (unit == "in")
        return {RESUNIT_INCH, 1.0};
    for (const auto& [name, centimetres] : CENTIMETRES)
        if (unit == name)
            return {RESUNIT_CENTIMETER, centimetres};
    PLUGIN_LOG_INFO("unsupported spatial unit {0}, setting to none", unit);
    return {};
}

// Pixels per unit for a pixel spacing (`centimetres` per unit of the spacing, for units written
// in centimetres), as handed to libtiff; none, with a warning, where the spacing is no length
// that a TIFF rational (two 32-bit numbers) can hold.
std::optional<double> _resolution(double spacing, double centimetres, const char* axis)
{
    if (std::isfinite(spacing) && spacing > 0) {
        const double resolution = 1.0 / (spacing * centimetres);
        if (resolution > 0 && isInRationalRange(resolution, UNSIGNED_RATIONAL_LIMIT))
            return storableRational(resolution, UNSIGNED_RATIONAL_LIMIT);
    }
    PLUGIN_LOG_WARN("pixel spacing {0} along {1} cannot be stored as a TIFF resolution: no physical size is written",
                    spacing, axis);
    return std::nullopt;
}

// The fields that the writer sets from the frame itself: a metadata child never replaces them.
bool _isLayoutTag(uint32_t code)
{
    switch (code) {
    case TIFFTAG_SUBFILETYPE:
    case TIFFTAG_IMAGEWIDTH:
    case TIFFTAG_IMAGELENGTH:
    case TIFFTAG_BITSPERSAMPLE:
    case TIFFTAG_COMPRESSION:
    case TIFFTAG_PHOTOMETRIC:
    case TIFFTAG_STRIPOFFSETS:
    case TIFFTAG_ORIENTATION:
    case TIFFTAG_SAMPLESPERPIXEL:
    case TIFFTAG_ROWSPERSTRIP:
    case TIFFTAG_STRIPBYTECOUNTS:
    case TIFFTAG_XRESOLUTION:
    case TIFFTAG_YRESOLUTION:
    case TIFFTAG_PLANARCONFIG:
    case TIFFTAG_RESOLUTIONUNIT:
    case TIFFTAG_PAGENUMBER:
    case TIFFTAG_COLORMAP:
    case TIFFTAG_TILEWIDTH:
    case TIFFTAG_TILELENGTH:
    case TIFFTAG_TILEOFFSETS:
    case TIFFTAG_TILEBYTECOUNTS:
    case TIFFTAG_EXTRASAMPLES:
    case TIFFTAG_SAMPLEFORMAT:
    case TIFFTAG_EXIFIFD:
        return true;
    default:
        return false;
    }
}

// An OME-XML image description tells how the planes of a data set lie in its files: it does
// not describe the file being written, where it would mislead readers.
bool _isOmeDescription(const dravel::MetadataNode& child)
{
    const auto value = child.value();
    if (child.key() != "ImageDescription" || !value || !value->isText() || !value->text().starts_with("<?xml"))
        return false;
    try {
        return XMLHelper::parseXml(value->text()).count("OME") > 0;
    } catch (const std::exception&) {
        return false;
    }
}

// Why a metadata child is not handed to the tag registry.
enum class Skipped { NO, UNREGISTERED, LAYOUT, OME_DESCRIPTION };

Skipped _skipped(const dravel::MetadataNode& child, const TiffTagRegistry& registry)
{
    if (!registry.has(child.key()))
        return Skipped::UNREGISTERED;
    if (_isLayoutTag(registry.tag(child.key()).code()))
        return Skipped::LAYOUT;
    if (_isOmeDescription(child))
        return Skipped::OME_DESCRIPTION;
    return Skipped::NO;
}

// The information line for a child that is not handed to the registry.
void _logSkipped(const std::string& name, Skipped why)
{
    if (why == Skipped::UNREGISTERED)
        PLUGIN_LOG_INFO("tag {0} is not registered, and so will not be written", name);
    else if (why == Skipped::OME_DESCRIPTION)
        PLUGIN_LOG_INFO("tag {0} holds the OME-XML of the source data set, and so will not be written", name);
}

// Whether some child of the node is handed to the registry.
bool _hasTagToWrite(const dravel::MetadataNode& node)
{
    const TiffTagRegistry& registry = TiffTagRegistry::instance();
    for (const auto& child : node)
        if (_skipped(*child, registry) == Skipped::NO)
            return true;
    return false;
}

// The Orientation of a "TIFF" node: 1 without a value, none (with the warning of a value that
// does not fit its tag) for anything but one whole number from 1 to 8.
std::optional<uint16_t> _orientation(const dravel::MetadataNode& tiffNode)
{
    const auto child = tiffNode.child("Orientation");
    const auto value = child ? child->value() : nullptr;
    if (!value)
        return ORIENTATION_TOPLEFT;
    std::string reason;
    if (value->isText() || value->elementCount() * value->dataType().elementCount() != 1) {
        reason = "one number expected";
    } else {
        const double number = dravel::VariantDataValueConverter::toDouble(value);
        if (number >= ORIENTATION_TOPLEFT && number <= ORIENTATION_LEFTBOT && number == std::trunc(number))
            return static_cast<uint16_t>(number);
        reason = fmt::format("{0} is not an orientation from 1 to 8", number);
    }
    PLUGIN_LOG_WARN("tag Orientation is not written: Invalid value for TIFF tag {0}: {1}", TIFFTAG_ORIENTATION, reason);
    return std::nullopt;
}

// How the alpha of a frame relates to its colours: associated (premultiplied) only where the
// source says so, through the "ExtraSamples" of its "TIFF" node; unassociated otherwise, the
// kind of every other source with alpha.
uint16_t _alphaKind(const std::shared_ptr<const dravel::MetadataNode>& tiffNode)
{
    const auto child = tiffNode ? tiffNode->child("ExtraSamples") : nullptr;
    const auto value = child ? child->value() : nullptr;
    if (!value || value->isText())
        return EXTRASAMPLE_UNASSALPHA;
    try {
        // The first extra sample is the alpha.
        if (dravel::VariantDataValueConverter::toInt64(value) == EXTRASAMPLE_ASSOCALPHA)
            return EXTRASAMPLE_ASSOCALPHA;
    } catch (const dravel::Error&) {
    }
    return EXTRASAMPLE_UNASSALPHA;
}

// The kinds that the source's "ExtraSamples" record gives the frame's `count` extra samples;
// none unless it holds one valid kind (unspecified, associated or unassociated alpha) for each.
std::optional<std::vector<uint16_t>> _recordedExtraSamples(const std::shared_ptr<const dravel::MetadataNode>& tiffNode,
                                                          std::size_t count)
{
    const auto child = tiffNode ? tiffNode->child("ExtraSamples") : nullptr;
    const auto value = child ? child->value() : nullptr;
    if (!value || value->isText() || value->dataType().primitiveType() == dravel::PrimitiveTypeId::FLOATING_POINT ||
        value->elementCount() * value->dataType().elementCount() != count)
        return std::nullopt;
    std::vector<int64_t> recorded(count);
    try {
        dravel::VariantDataValueConverter::toInt64Array(value, recorded.data(), count);
    } catch (const dravel::Error&) {
        return std::nullopt;
    }
    std::vector<uint16_t> kinds;
    for (const int64_t kind : recorded) {
        if (kind != EXTRASAMPLE_UNSPECIFIED && kind != EXTRASAMPLE_ASSOCALPHA && kind != EXTRASAMPLE_UNASSALPHA)
            return std::nullopt;
        kinds.push_back(static_cast<uint16_t>(kind));
    }
    return kinds;
}

// Whether a metadata child names a field that writeFrame sets from the frame and its "TIFF" node.
bool _isSetByFrame(const dravel::MetadataNode& node, const std::string& name)
{
    return node.key() == "TIFF" && (name == "Orientation" || name == "ExtraSamples");
}

// Whether libtiff stores the tag as text in the current directory, where a NUL ends it.
bool _isText(TiffHandle& handle, uint32_t code)
{
    const TIFFField* field = handle.call([code](TIFF* tif) { return TIFFFindField(tif, code, TIFF_ANY); });
    return field && TIFFFieldDataType(field) == TIFF_ASCII;
}

template <typename... Values>
void _set(TiffHandle& handle, uint32_t tag, Values... values)
{
    if (!handle.call([&](TIFF* tif) { return TIFFSetField(tif, tag, values...); }))
        throw dravel::Error(fmt::format("cannot set TIFF tag {0}", tag));
}

void _writeDirectory(TiffHandle& handle)
{
    if (!handle.call([](TIFF* tif) { return TIFFWriteDirectory(tif); }))
        throw dravel::Error("cannot write the TIFF directory");
    handle.invalidateDirectory();
}

} // namespace

void TiffWriter::writeFrame(std::size_t index)
{
    const std::shared_ptr<dravel::ImageView> frame = m_input->frame(index);
    const dravel::VectorXu64 shape = frame->shape();
    if (shape.size() != 2)
        throw dravel::Error("frames must be two dimensionnal");
    if (shape[0] == 0 || shape[1] == 0)
        throw dravel::Error("shape is empty");

    const dravel::DataType dtype = frame->dataType();
    uint16_t bitsPerSample = dtype.bitDepth();
    const uint16_t samplesPerPixel = dtype.elementCount();
    std::shared_ptr<const dravel::ImageProperties> properties = frame->properties();
    if (!properties)
        properties = dravel::ImageProperties::fromDataType(dtype);
    const dravel::ImageInterpretation interpretation = properties->imageInfo().interpretation();
    const bool isBinary = interpretation == dravel::ImageInterpretation::BINARY;
    requireStorableSamples(dtype, isBinary, m_compression);
    if (isBinary)
        bitsPerSample = 1;
    // One bit is 0 or 1: a signed 1-bit sample would be 0 or -1.
    const uint16_t sampleFormat = isBinary ? uint16_t(SAMPLEFORMAT_UINT) : _sampleFormat(dtype);

    // TIFF counts pixels and row bytes in 32 bits.
    if (shape[0] > MAX_TIFF_EXTENT || shape[1] > MAX_TIFF_EXTENT)
        throw dravel::InvalidArgument(fmt::format("frame of {0} x {1} pixels exceeds the TIFF limit of {2} per side",
                                                  shape[0], shape[1], MAX_TIFF_EXTENT));
    uint64_t rowBytes = 0;
    if (__builtin_mul_overflow(shape[0], static_cast<uint64_t>(dtype.byteCount()), &rowBytes) ||
        rowBytes > MAX_TIFF_EXTENT)
        throw dravel::InvalidArgument(fmt::format("a row of {0} pixels of {1} exceeds the TIFF limit of {2} bytes",
                                                  shape[0], dtype.toString(), MAX_TIFF_EXTENT));

    TiffHandle& tiff = *m_tiff;
    _set(tiff, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(shape[0]));
    _set(tiff, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(shape[1]));
    _set(tiff, TIFFTAG_BITSPERSAMPLE, static_cast<int>(bitsPerSample));
    _set(tiff, TIFFTAG_SAMPLESPERPIXEL, static_cast<int>(samplesPerPixel));
    _set(tiff, TIFFTAG_SAMPLEFORMAT, static_cast<int>(sampleFormat));
    // Stated although it is the default: libtiff 4.5 would add it when it reads the directory
    // back for the EXIF offset, and write the grown directory over the EXIF directory.
    _set(tiff, TIFFTAG_PLANARCONFIG, static_cast<int>(PLANARCONFIG_CONTIG));

    Photometric photometric;
    std::optional<ColorMap> colorMap;
    if (interpretation == dravel::ImageInterpretation::LABEL) {
        colorMap = labelColorMap(frame);
        photometric = {colorMap ? uint16_t(PHOTOMETRIC_PALETTE) : uint16_t(PHOTOMETRIC_MINISBLACK), 1};
    } else {
        photometric = _photometric(interpretation, samplesPerPixel);
    }
    if (samplesPerPixel < photometric.sampleCount)
        throw dravel::InvalidArgument(fmt::format("{0} components per element are too few for the photometric "
                                                  "interpretation {1}, which needs {2}",
                                                  samplesPerPixel, photometric.code, photometric.sampleCount));
    _set(tiff, TIFFTAG_PHOTOMETRIC, static_cast<int>(photometric.code));
    const std::shared_ptr<const dravel::MetadataNode> metadata = frame->metadata();
    const auto tiffNode = metadata ? metadata->child("TIFF") : nullptr;
    const auto exifNode = metadata ? metadata->child("EXIF") : nullptr;
    const bool hasAlpha = properties->imageInfo().hasAlpha();
    if (hasAlpha && samplesPerPixel == photometric.sampleCount)
        PLUGIN_LOG_WARN("alpha flag ignored: the frame has no component beyond its {0} colour component(s)",
                        photometric.sampleCount);
    // Every component beyond the colours is declared, so that readers take the colours alone
    // as the image: with the kinds the source recorded for them, else the first as the alpha
    // when there is one and the others unspecified.
    if (samplesPerPixel > photometric.sampleCount) {
        const std::size_t extraCount = samplesPerPixel - photometric.sampleCount;
        std::optional<std::vector<uint16_t>> extraSamples = _recordedExtraSamples(tiffNode, extraCount);
        if (!extraSamples) {
            extraSamples.emplace(extraCount, EXTRASAMPLE_UNSPECIFIED);
            if (hasAlpha)
                extraSamples->front() = _alphaKind(tiffNode);
        }
        _set(tiff, TIFFTAG_EXTRASAMPLES, static_cast<int>(extraSamples->size()), extraSamples->data());
    }

    _set(tiff, TIFFTAG_COMPRESSION, static_cast<int>(m_compression));
    const uint64_t frameCount = m_input->frameCount();
    if (frameCount > 1) {
        _set(tiff, TIFFTAG_SUBFILETYPE, static_cast<uint32_t>(FILETYPE_PAGE));
        if (frameCount <= MAX_PAGE_NUMBERED_FRAMES)
            _set(tiff, TIFFTAG_PAGENUMBER, static_cast<int>(index), static_cast<int>(frameCount));
    }

    // Either axis without a storable length: the file claims no physical size at all.
    const ResolutionUnit unit = _resolutionUnit(frame->spatialUnit());
    const dravel::Vector3d& spacing = properties->calibration().spacing();
    const std::optional<double> xResolution = _resolution(spacing[0], unit.centimetres, "x");
    const std::optional<double> yResolution = _resolution(spacing[1], unit.centimetres, "y");
    const bool hasResolution = xResolution && yResolution;
    _set(tiff, TIFFTAG_RESOLUTIONUNIT, static_cast<int>(hasResolution ? unit.code : uint16_t(RESUNIT_NONE)));
    _set(tiff, TIFFTAG_XRESOLUTION, hasResolution ? *xResolution : 1.0);
    _set(tiff, TIFFTAG_YRESOLUTION, hasResolution ? *yResolution : 1.0);

    if (tiffNode) {
        if (const std::optional<uint16_t> orientation = _orientation(*tiffNode))
            _set(tiff, TIFFTAG_ORIENTATION, static_cast<int>(*orientation));
        writeFrameMetadata(tiffNode);
    }
    // A placeholder that makes room for the EXIF directory's offset, set once that is written.
    // libtiff cannot write an EXIF directory without entries: none is made for no tag.
    const bool hasExif = exifNode && _hasTagToWrite(*exifNode);
    if (hasExif)
        _set(tiff, TIFFTAG_EXIFIFD, uint64_t(42));
    if (colorMap)
        _set(tiff, TIFFTAG_COLORMAP, colorMap->red.data(), colorMap->green.data(), colorMap->blue.data());

    if (isToWriteInTiles(frame))
        writeTiles(frame, isBinary);
    else
        writeStrips(frame, isBinary);
    _writeDirectory(tiff);

    if (!hasExif) {
        if (exifNode)
            for (const auto& child : *exifNode)
                _logSkipped(child->key(), _skipped(*child, TiffTagRegistry::instance()));
        return;
    }
    if (tiff.call([](TIFF* tif) { return TIFFCreateEXIFDirectory(tif); }) != 0)
        throw dravel::Error("cannot create the EXIF directory");
    tiff.invalidateDirectory();
    const bool exifWritten = writeFrameMetadata(exifNode) > 0;
    uint64_t exifOffset = 0;
    if (exifWritten && !tiff.call([&](TIFF* tif) { return TIFFWriteCustomDirectory(tif, &exifOffset); }))
        throw dravel::Error("cannot write the EXIF directory");
    if (!tiff.selectDirectory(index))
        throw dravel::Error(fmt::format("cannot select TIFF directory {0} again", index));
    // Every EXIF value refused: the placeholder goes, and the directory shrinks in its place.
    if (exifWritten)
        _set(tiff, TIFFTAG_EXIFIFD, exifOffset);
    else if (!tiff.call([](TIFF* tif) { return TIFFUnsetField(tif, TIFFTAG_EXIFIFD); }))
        throw dravel::Error("cannot remove the EXIF directory's offset");
    _writeDirectory(tiff);
}

std::size_t TiffWriter::writeFrameMetadata(const std::shared_ptr<const dravel::MetadataNode>& metadata)
{
    const TiffTagRegistry& registry = TiffTagRegistry::instance();
    std::size_t written = 0;
    for (const auto& child : *metadata) {
        const std::string& name = child->key();
        if (_isSetByFrame(*metadata, name))
            continue;
        const Skipped why = _skipped(*child, registry);
        if (why != Skipped::NO) {
            _logSkipped(name, why);
            continue;
        }
        // One value that does not fit its tag costs that tag only.
        const TiffTag& tag = registry.tag(name);
        const auto value = child->value();
        try {
            tag.write(m_tiff, value);
            ++written;
        } catch (const dravel::Error& error) {
            PLUGIN_LOG_WARN("tag {0} is not written: {1}", name, error.what());
            continue;
        }
        if (value && value->isText()) {
            const std::size_t nul = value->text().find('\0');
            if (nul != std::string::npos && _isText(*m_tiff, tag.code()))
                PLUGIN_LOG_WARN("tag {0} is cut at its NUL byte, which TIFF text cannot hold: {1} of its {2} bytes are "
                                "written",
                                name, nul, value->text().size());
        }
    }
    return written;
}
