// TiffFrameExtractor: the metadata tree and the image properties of a frame.
#include "TiffFrameExtractor.h"

#include "PluginLogger.h"
#include "TiffFieldReader.h"
#include "TiffHandle.h"
#include "TiffTagRegistry.h"

#include <dravel/Error.h>
#include <dravel/MetadataNode.h>
#include <dravel/VariantDataValue.h>

#include <fmt/format.h>
#include <tiffio.h>

#include <string>

void TiffFrameExtractor::readMetadataTags()
{
    // The TIFF node gathers Orientation and ExtraSamples read here, then every tag listed in the
    // current directory through parseTags.
    auto tiffRoot = dravel::MetadataNodeFactory::create("TIFF");
    uint16_t orientation = 0;
    // Orientation goes into the tree as a signed 16-bit value; when it is absent no node is added.
    if (m_tiff->call([&](TIFF* tif) { return TIFFGetField(tif, TIFFTAG_ORIENTATION, &orientation); }))
        tiffRoot->addChild(dravel::MetadataNodeFactory::create(
            "Orientation", dravel::VariantDataValueFactory::create(static_cast<int16_t>(orientation))));
    // The kinds of the extra samples, so that a writer keeps associated alpha apart from unassociated.
    uint16_t extraSampleCount = 0;
    uint16_t* extraSamples = nullptr;
    // Added only when libtiff reports the field with a non-null, non-empty array.
    if (m_tiff->call([&](TIFF* tif) { return TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extraSampleCount, &extraSamples); }) &&
        extraSampleCount > 0 && extraSamples)
        tiffRoot->addChild(dravel::MetadataNodeFactory::create(
            "ExtraSamples", dravel::VariantDataValueFactory::create(extraSamples, extraSampleCount)));
    parseTags(tiffRoot);
    m_metadata->addChild(tiffRoot);
}

void TiffFrameExtractor::readExifMetadata()
{
    uint64_t offset = 0;
    // Without an EXIF offset the frame simply gets no EXIF node; this is logged, not an error.
    if (!m_tiff->call([&](TIFF* tif) { return TIFFGetField(tif, TIFFTAG_EXIFIFD, &offset); })) {
        PLUGIN_LOG_INFO("No EXIF metadata in this TIFF frame");
        return;
    }
    std::string cause;
    // A failed EXIF read throws, with the cause in the message when one is given.
    if (!m_tiff->readExifDirectory(offset, &cause))
        throw dravel::Error(cause.empty() ? std::string("Impossible to open EXIF directory")
                                          : fmt::format("Impossible to open EXIF directory - {}", cause));
    auto exifRoot = dravel::MetadataNodeFactory::create("EXIF");
    // parseTags lists the tags of the directory current on the handle, which here is the EXIF one.
    parseTags(exifRoot);
    m_metadata->addChild(exifRoot);
    // Reselected so that later reads through the shared handle see this frame's directory, and its
    // JPEG colour mode, again.
    selectFrameDirectory();
}

void TiffFrameExtractor::parseTags(const std::shared_ptr<dravel::MetadataNode>& root)
{
    TiffHandle& handle = *m_tiff;
    const TiffTagRegistry& registry = TiffTagRegistry::instance();
    // Each libtiff step goes through handle.call, one call per tag list entry and field lookup.
    const int count = handle.call([](TIFF* tif) { return TIFFGetTagListCount(tif); });
    for (int i = 0; i < count; ++i) {
        const uint32_t code = handle.call([&](TIFF* tif) { return TIFFGetTagListEntry(tif, i); });
        const TIFFField* field = handle.call([&](TIFF* tif) { return TIFFFieldWithTag(tif, code); });
        // Tags that libtiff cannot describe are skipped.
        if (field == nullptr) continue;
        const bool anonymous = TIFFFieldIsAnonymous(field) != 0;
        // Three cases: a registered tag whose libtiff definition the registry row does not read is
        // read generically under the registry's name; a registered tag that matches is read by its
        // registry entry; an anonymous or unregistered tag is read generically under libtiff's
        // field name.
        if (!anonymous && registry.has(code) && !registry.tag(code).readsDefinition(field)) {
            // libtiff defines the tag otherwise than the registry's row: its value as libtiff holds it.
            auto value = handle.call([&](TIFF* tif) { return TiffFieldReader::get(tif, field); });
            if (value) root->addChild(dravel::MetadataNodeFactory::create(registry.tag(code).name(), value));
            continue;
        }
        if (!anonymous && registry.has(code)) {
            const TiffTag& tag = registry.tag(code);
            auto value = tag.read(m_tiff);
            // A registered tag whose read yields nothing is logged and left out of the tree.
            if (!value) {
                PLUGIN_LOG_INFO("tag {0} ignored", tag.name());
                continue;
            }
            root->addChild(dravel::MetadataNodeFactory::create(tag.name(), value));
            continue;
        }
        const std::string name = TIFFFieldName(field);
        // Anonymous fields are read without a warning.
        if (!anonymous) PLUGIN_LOG_WARN("tag {0} not registered, field introspection may be slow", name);
        auto value = handle.call([&](TIFF* tif) { return TiffFieldReader::get(tif, field); });
        // Fields that read as empty are dropped.
        if (value) root->addChild(dravel::MetadataNodeFactory::create(name, value));
    }
}

dravel::ImageInfoProperty TiffFrameExtractor::buildImageInfo()
{
    // The directory is selected first since the handle is shared with other frames and may point
    // at another directory.
    selectFrameDirectory();
    TiffHandle& handle = *m_tiff;
    uint16_t bitsPerSample = 1;
    uint16_t extraSamplesCount = 0;
    uint16_t* extraSamples = nullptr;
    double minimum = 0.0;
    double maximum = 0.0;
    uint16_t photometric = 0;
    // Starts from the standard range of the exposed type, then takes SMinSampleValue and
    // SMaxSampleValue when present.
    std::pair<double, double> dataRange = dravel::DataType::standardRange(m_type);
    bool hasPhotometric = false;
    bool hasMinimum = false;
    bool hasMaximum = false;
    handle.call([&](TIFF* tif) {
        TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bitsPerSample);
        if (!TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extraSamplesCount, &extraSamples)) extraSamplesCount = 0;
        hasMinimum = TIFFGetField(tif, TIFFTAG_SMINSAMPLEVALUE, &minimum) != 0;
        hasMaximum = TIFFGetField(tif, TIFFTAG_SMAXSAMPLEVALUE, &maximum) != 0;
        hasPhotometric = TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric) != 0;
    });
    if (!hasPhotometric) throw dravel::Error("No photometric interpretation defined in the file");
    uint8_t bitDepth = static_cast<uint8_t>(bitsPerSample);
    if (m_invertsWhiteIsZero && (hasMinimum || hasMaximum)) {
        // The declared sample range is inverted with the samples.
        const double white = static_cast<double>(bitDepth >= 64 ? ~uint64_t(0) : (uint64_t(1) << bitDepth) - 1);
        dataRange = {hasMaximum ? white - maximum : 0.0, hasMinimum ? white - minimum : white};
    } else {
        if (hasMinimum) dataRange.first = minimum;
        if (hasMaximum) dataRange.second = maximum;
    }

    // Sub-byte and 12-bit depths replace any range above with the full range of the stored bits:
    // example, 4-bit unsigned gives 0 to 15, and 12-bit signed gives -2048 to 2047.
    if (bitDepth % 8 != 0) {
        // Construction refuses more than 64 bits, so these shifts stay below 64.
        switch (m_type.primitiveType()) {
        case dravel::PrimitiveTypeId::UNSIGNED_INTEGER:
            dataRange = {0.0, static_cast<double>((uint64_t(1) << bitDepth) - 1)};
            break;
        case dravel::PrimitiveTypeId::SIGNED_INTEGER:
            dataRange = {static_cast<double>(-(int64_t(1) << (bitDepth - 1))),
                         static_cast<double>((int64_t(1) << (bitDepth - 1)) - 1)};
            break;
        default:
            throw dravel::Error("Unsupported sample format");
        }
    }

    dravel::ImageInterpretation interpretation = dravel::ImageInterpretation::UNKNOWN;
    switch (photometric) {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK:
        // One bit per sample is reported as binary, more bits as greyscale.
        interpretation = bitsPerSample > 1 ? dravel::ImageInterpretation::GRAYSCALE : dravel::ImageInterpretation::BINARY;
        break;
    case PHOTOMETRIC_RGB:
        interpretation = dravel::ImageInterpretation::RGB;
        break;
    case PHOTOMETRIC_PALETTE:
        interpretation = dravel::ImageInterpretation::RGB;
        // Palette colours are 16-bit RGB whatever the index depth, so depth and range are those of
        // the colour map, replacing the ones computed above.
        bitDepth = 16;
        dataRange = {0.0, 65535.0};
        break;
    case PHOTOMETRIC_MASK:
        throw dravel::Error("Mask images are not supported");
    case PHOTOMETRIC_SEPARATED: {
        uint16_t inkSet = INKSET_CMYK;
        handle.call([&](TIFF* tif) { TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &inkSet); });
        // Only the CMYK ink set gets an interpretation; any other ink set stays unknown.
        interpretation = inkSet == INKSET_CMYK ? dravel::ImageInterpretation::CMYK : dravel::ImageInterpretation::UNKNOWN;
        break;
    }
    case PHOTOMETRIC_YCBCR:
        // JPEG-compressed chunky YCbCr is decoded to RGB, so it is reported as RGB.
        interpretation = m_decodesJpegToRgb ? dravel::ImageInterpretation::RGB : dravel::ImageInterpretation::YCC;
        break;
    default:
        PLUGIN_LOG_WARN("unknown photometric representation \"{0}\"", photometric);
        break;
    }

    // A palette image's extra samples are dropped: its colours carry no alpha.
    const bool hasAlpha = !m_isIndexed && extraSamplesCount == 1 && extraSamples != nullptr &&
                          extraSamples[0] != EXTRASAMPLE_UNSPECIFIED;

    // Alpha is reported only for exactly one extra sample whose kind is specified.
    dravel::ImageInfoProperty info(m_type);
    info.setBitDepth(bitDepth);
    info.setValueRange(dataRange);
    info.setInterpretation(interpretation);
    info.setAlpha(hasAlpha);
    info.setAxesInterpretation(dravel::ImageTypeId::IMAGE);
    return info;
}

dravel::SpatialCalibrationProperty TiffFrameExtractor::buildCalibration()
{
    selectFrameDirectory();
    float xResolution = 1.0f;
    float yResolution = 1.0f;
    uint16_t resolutionUnit = RESUNIT_INCH;
    m_tiff->call([&](TIFF* tif) {
        TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xResolution);
        TIFFGetField(tif, TIFFTAG_YRESOLUTION, &yResolution);
        TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &resolutionUnit);
    });
    // Resolution is in pixels per unit, so spacing is its inverse: 300 per inch gives 1/300 inch;
    // a missing or non-positive resolution gives spacing 1.
    const dravel::Vector3d spacing{xResolution > 0 ? 1.0 / static_cast<double>(xResolution) : 1.0,
                                   yResolution > 0 ? 1.0 / static_cast<double>(yResolution) : 1.0, 1.0};
    std::string unit;
    // Any unit other than inch or centimetre, including none, leaves the unit empty.
    if (resolutionUnit == RESUNIT_INCH) unit = "in";
    else if (resolutionUnit == RESUNIT_CENTIMETER) unit = "cm";

    dravel::SpatialCalibrationProperty calibration;
    // The origin is always zero and the third spacing always 1, as a frame is two-dimensional.
    calibration.setOrigin({0.0, 0.0, 0.0});
    calibration.setSpacing(spacing);
    calibration.setUnit(unit);
    return calibration;
}
