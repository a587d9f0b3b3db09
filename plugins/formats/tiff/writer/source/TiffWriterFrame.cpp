// TiffWriter: the directory of one frame, its metadata tags and its EXIF sub-directory.
#include "TiffWriter.h"

#include "PluginLogger.h"
#include "TiffHandle.h"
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

uint16_t _resolutionUnit(const std::string& unit)
{
    if (unit.empty())
        return RESUNIT_NONE;
    if (unit == "in")
        return RESUNIT_INCH;
    if (unit == "cm")
        return RESUNIT_CENTIMETER;
    PLUGIN_LOG_INFO("unsupported spatial unit {0}, setting to none", unit);
    return RESUNIT_NONE;
}

// Pixels per unit for a pixel spacing; 1 where the spacing gives no resolution that a TIFF
// rational (two 32-bit numbers) can hold.
double _resolution(double spacing)
{
    if (!std::isfinite(spacing) || spacing <= 0)
        return 1.0;
    constexpr double LARGEST = std::numeric_limits<uint32_t>::max();
    const double resolution = 1.0 / spacing;
    if (resolution > LARGEST || resolution < 1.0 / LARGEST) {
        PLUGIN_LOG_WARN("pixel spacing {0} cannot be stored as a TIFF resolution, setting resolution to 1", spacing);
        return 1.0;
    }
    return resolution;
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
    if (isBinary) {
        bitsPerSample = 1;
        // One bit per element: the components of an element cannot all be kept.
        if (samplesPerPixel != 1)
            throw dravel::InvalidArgument(
                fmt::format("bilevel frames must have one component per element, not {0}", samplesPerPixel));
    }
    const uint16_t sampleFormat = _sampleFormat(dtype);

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
    if (properties->imageInfo().hasAlpha()) {
        if (samplesPerPixel > photometric.sampleCount) {
            std::vector<uint16_t> extraSamples(samplesPerPixel - photometric.sampleCount, EXTRASAMPLE_UNSPECIFIED);
            extraSamples[0] = EXTRASAMPLE_ASSOCALPHA;
            _set(tiff, TIFFTAG_EXTRASAMPLES, static_cast<int>(extraSamples.size()), extraSamples.data());
        } else {
            PLUGIN_LOG_WARN("alpha flag ignored: the frame has no component beyond its {0} colour component(s)",
                            photometric.sampleCount);
        }
    }

    _set(tiff, TIFFTAG_COMPRESSION, static_cast<int>(m_compression));
    const uint64_t frameCount = m_input->frameCount();
    if (frameCount > 1) {
        _set(tiff, TIFFTAG_SUBFILETYPE, static_cast<uint32_t>(FILETYPE_PAGE));
        if (frameCount <= MAX_PAGE_NUMBERED_FRAMES)
            _set(tiff, TIFFTAG_PAGENUMBER, static_cast<int>(index), static_cast<int>(frameCount));
    }

    _set(tiff, TIFFTAG_RESOLUTIONUNIT, static_cast<int>(_resolutionUnit(frame->spatialUnit())));
    const dravel::Vector3d& spacing = properties->calibration().spacing();
    _set(tiff, TIFFTAG_XRESOLUTION, _resolution(spacing[0]));
    _set(tiff, TIFFTAG_YRESOLUTION, _resolution(spacing[1]));

    const std::shared_ptr<const dravel::MetadataNode> metadata = frame->metadata();
    const auto tiffNode = metadata ? metadata->child("TIFF") : nullptr;
    const auto exifNode = metadata ? metadata->child("EXIF") : nullptr;
    if (tiffNode) {
        int16_t orientation = ORIENTATION_TOPLEFT;
        const auto orientationNode = tiffNode->child("Orientation");
        if (orientationNode && orientationNode->value())
            orientation = dravel::VariantDataValueConverter::toInt16(orientationNode->value());
        _set(tiff, TIFFTAG_ORIENTATION, static_cast<int>(orientation));
        writeFrameMetadata(tiffNode);
    }
    // A placeholder that makes room for the EXIF directory's offset, set once that is written.
    if (exifNode)
        _set(tiff, TIFFTAG_EXIFIFD, uint64_t(42));
    if (colorMap)
        _set(tiff, TIFFTAG_COLORMAP, colorMap->red.data(), colorMap->green.data(), colorMap->blue.data());

    if (isToWriteInTiles(frame))
        writeTiles(frame, isBinary);
    else
        writeStrips(frame, isBinary);
    _writeDirectory(tiff);

    if (!exifNode)
        return;
    if (tiff.call([](TIFF* tif) { return TIFFCreateEXIFDirectory(tif); }) != 0)
        throw dravel::Error("cannot create the EXIF directory");
    writeFrameMetadata(exifNode);
    uint64_t exifOffset = 0;
    if (!tiff.call([&](TIFF* tif) { return TIFFWriteCustomDirectory(tif, &exifOffset); }))
        throw dravel::Error("cannot write the EXIF directory");
    if (!tiff.selectDirectory(index))
        throw dravel::Error(fmt::format("cannot select TIFF directory {0} again", index));
    _set(tiff, TIFFTAG_EXIFIFD, exifOffset);
    _writeDirectory(tiff);
}

void TiffWriter::writeFrameMetadata(const std::shared_ptr<const dravel::MetadataNode>& metadata)
{
    const TiffTagRegistry& registry = TiffTagRegistry::instance();
    for (const auto& child : *metadata) {
        const std::string& name = child->key();
        if (!registry.has(name)) {
            PLUGIN_LOG_INFO("tag {0} is not registered, and so will not be written", name);
            continue;
        }
        const TiffTag& tag = registry.tag(name);
        if (_isLayoutTag(tag.code()))
            continue;
        if (_isOmeDescription(*child)) {
            PLUGIN_LOG_INFO("tag {0} holds the OME-XML of the source data set, and so will not be written", name);
            continue;
        }
        tag.write(m_tiff, child->value());
    }
}
