// TiffFrameExtractor: the directory's layout (type, strips or tiles, planes, palette) checked at construction.
#include "TiffFrameExtractor.h"

#include "PluginLogger.h"
#include "TiffCompression.h"
#include "TiffHandle.h"
#include "TiffTilingInfo.h"
#include "ViewOriginExtensionImpl.h"

#include <dravel/Error.h>
#include <dravel/MetadataNode.h>

#include <fmt/format.h>
#include <tiffio.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <limits>
#include <utility>

namespace {

// A hostile directory may declare billions of tiles; the tiling grid costs 8 bytes per tile.
constexpr uint64_t MAX_TILE_COUNT = uint64_t(1) << 24;

// DataType keeps the bit depth and the component count in 8 bits each.
constexpr uint16_t MAX_BITS_PER_SAMPLE = 64;
constexpr uint16_t MAX_SAMPLES_PER_PIXEL = 255;

dravel::PrimitiveTypeId _primitiveType(uint16_t sampleFormat)
{
    switch (sampleFormat) {
    case SAMPLEFORMAT_UINT:
    case SAMPLEFORMAT_VOID:
        return dravel::PrimitiveTypeId::UNSIGNED_INTEGER;
    case SAMPLEFORMAT_INT:
        return dravel::PrimitiveTypeId::SIGNED_INTEGER;
    case SAMPLEFORMAT_IEEEFP:
        return dravel::PrimitiveTypeId::FLOATING_POINT;
    default:
        throw dravel::Error("Unsupported sample format");
    }
}

uint64_t _nextSerial()
{
    static std::atomic<uint64_t> next{0};
    return next++;
}

} // namespace

TiffFrameExtractor::TiffFrameExtractor(std::shared_ptr<TiffHandle> tiff, uint64_t index, dravel::View* extractor)
    : m_tiff(std::move(tiff)),
      m_index(index),
      m_serial(_nextSerial()),
      m_cache(TiffBlockCache::share()),
      m_lifetime(std::make_shared<int>(0))
{
    m_capabilities = dravel::ImageCapabilitySet(dravel::ImageCapability::READ);
    TiffHandle& handle = *m_tiff;

    selectFrameDirectory();

    uint32_t width = 0;
    uint32_t length = 0;
    uint16_t photometric = 0;
    if (!handle.call([&](TIFF* tif) { return TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width); }))
        throw dravel::Error("No image width defined in the file");
    if (!handle.call([&](TIFF* tif) { return TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &length); }))
        throw dravel::Error("No image length defined in the file");
    if (!handle.call([&](TIFF* tif) { return TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric); }))
        throw dravel::Error("No photometric interpretation defined in the file");

    uint16_t bitsPerSample = 1;
    uint16_t samplesPerPixel = 1;
    uint16_t planarConfig = PLANARCONFIG_CONTIG;
    uint16_t sampleFormat = SAMPLEFORMAT_UINT;
    uint32_t rowsPerStrip = std::numeric_limits<uint32_t>::max();
    handle.call([&](TIFF* tif) {
        TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bitsPerSample);
        TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samplesPerPixel);
        TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planarConfig);
        TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &sampleFormat);
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    });
    // One sample per pixel is chunky whatever PlanarConfiguration says.
    m_isPlanar = planarConfig != PLANARCONFIG_CONTIG && samplesPerPixel != 1;
    // libtiff numbers the strips and tiles of separate planes one plane after the other.
    const uint64_t storedPlanes = m_isPlanar ? samplesPerPixel : 1;

    uint32_t tileWidth = 0;
    uint32_t tileLength = 0;
    handle.call([&](TIFF* tif) {
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tileWidth);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &tileLength);
    });
    m_tileSize = {tileWidth, tileLength};
    m_isTiled = tileWidth != 0 && tileLength != 0;

    uint16_t compression = COMPRESSION_NONE;
    if (!handle.call([&](TIFF* tif) { return TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression); }))
        compression = COMPRESSION_NONE;
    if (!isCompressionSupported(compression)) throw dravel::Error("Unsupported compression");

    m_shape = dravel::VectorXu64({width, length});

    const dravel::PrimitiveTypeId primitiveType = _primitiveType(sampleFormat);
    if (bitsPerSample > MAX_BITS_PER_SAMPLE)
        throw dravel::Error(fmt::format("Unsupported bits per sample: {}", bitsPerSample));
    if (samplesPerPixel > MAX_SAMPLES_PER_PIXEL)
        throw dravel::Error(fmt::format("Unsupported samples per pixel: {}", samplesPerPixel));
    const int alignedBitDepth = ((static_cast<int>(bitsPerSample) - 1) / 8 + 1) * 8;
    m_rawDataType = dravel::DataType(primitiveType, static_cast<uint8_t>(samplesPerPixel), static_cast<uint8_t>(bitsPerSample));
    m_type = dravel::DataType(primitiveType, static_cast<uint8_t>(samplesPerPixel), static_cast<uint8_t>(alignedBitDepth));

    if (photometric == PHOTOMETRIC_PALETTE) {
        // The colour map has one entry per value of one sample: a pixel is one index, and any
        // further samples are extra ones (alpha, ...), which a colour cannot carry.
        uint16_t extraSamples = 0;
        uint16_t* extraSampleKinds = nullptr;
        if (!handle.call([&](TIFF* tif) { return TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extraSamples, &extraSampleKinds); }))
            extraSamples = 0;
        if (samplesPerPixel != 1 + extraSamples)
            throw dravel::Error(fmt::format("Paletted images with {} samples per pixel are not supported", samplesPerPixel));
        if (extraSamples != 0) {
            PLUGIN_LOG_WARN("Paletted image with {} extra samples per pixel: only the palette index of each pixel is "
                            "read, the extra samples are dropped",
                            extraSamples);
            if (m_isPlanar) {
                // The indices are the first plane, read on its own.
                m_isPlanar = false;
                m_rawDataType = dravel::DataType(primitiveType, 1, static_cast<uint8_t>(bitsPerSample));
            }
        }
        m_isIndexed = true;
        readPalette();
        m_type = dravel::DataType(dravel::DataTypeId::VEC3_UINT16);
    } else if (photometric == PHOTOMETRIC_YCBCR && compression == COMPRESSION_JPEG && !m_isPlanar) {
        // libtiff 4.5 writes raw subsampled JPEG units at a wrong stride (scrambled rows, failed
        // tiles): libjpeg converts to full-resolution RGB instead, so the frame is plain RGB.
        m_decodesJpegToRgb = true;
        applyJpegColourMode();
    } else if (photometric == PHOTOMETRIC_YCBCR) {
        uint16_t horizontal = 2;
        uint16_t vertical = 2;
        handle.call([&](TIFF* tif) { TIFFGetFieldDefaulted(tif, TIFFTAG_YCBCRSUBSAMPLING, &horizontal, &vertical); });
        m_subSampling = {horizontal, vertical};
        m_isSubSampled = horizontal > 1 || vertical > 1;
    }

    if (photometric == PHOTOMETRIC_MINISWHITE) {
        // Readers take 0 as black in grey images: unsigned grey is inverted to tell the truth.
        // Signed and floating-point samples have no maximum to invert against.
        m_invertsWhiteIsZero = primitiveType == dravel::PrimitiveTypeId::UNSIGNED_INTEGER;
        if (!m_invertsWhiteIsZero)
            PLUGIN_LOG_WARN("WhiteIsZero samples of type {0} are returned as stored, not inverted", m_type.toString());
    }

    m_metadata = dravel::MetadataNodeFactory::create("root");
    readMetadataTags();
    readExifMetadata();

    if (!m_isTiled) {
        m_stripSize = {width, std::min(rowsPerStrip, length)};
        m_blockSize = m_stripSize;
        m_stripIndexer = dravel::Indexer(dravel::VectorXu64(m_stripSize), m_type);
        if (!m_isPlanar) {
            m_readMethod = &TiffFrameExtractor::readRegionStrip;
        } else if (m_isSubSampled) {
            throw dravel::Error("Subsampled planar data not supported");
        } else {
            m_readMethod = &TiffFrameExtractor::readRegionStripPlanar;
        }
    } else {
        if (m_isPlanar && m_isSubSampled) throw dravel::Error("Subsampled planar data not supported");
        m_tileGrid = {(uint64_t(width) + tileWidth - 1) / tileWidth, (uint64_t(length) + tileLength - 1) / tileLength};
        m_blockSize = m_tileSize;
        m_tileIndexer = dravel::Indexer(dravel::VectorXu64(m_tileSize), m_type);
        const uint32_t tileCount = handle.call([](TIFF* tif) { return TIFFNumberOfTiles(tif); });
        // Every plane has the grid's tiles; a volume counts its slices too and is not read.
        const uint64_t cells = checkedMultiply(m_tileGrid[0], m_tileGrid[1]);
        if (uint64_t(tileCount) != checkedMultiply(cells, storedPlanes))
            throw dravel::Error("Not supported case: tile count is not relevant with tile size");
        if (tileCount > MAX_TILE_COUNT) throw dravel::Error(fmt::format("Too many tiles: {}", tileCount));
        // The tiling extension shows the grid of one plane; its tiles come interlaced.
        m_extensions.add(std::make_shared<TiffTilingInfo>(this, m_lifetime, m_tiff, m_tileGrid, m_tileSize, cells,
                                                          dravel::Vector2u64{width, length}));
        m_readMethod = m_isPlanar ? &TiffFrameExtractor::readRegionTilePlanar : &TiffFrameExtractor::readRegionTile;
    }

    m_extensions.add(std::make_shared<ViewOriginExtensionImpl>(fmt::format("{0} frame Extractor", "TiffPlugin"), extractor));
}

TiffFrameExtractor::~TiffFrameExtractor()
{
    m_cache->forget(m_serial);
}

void TiffFrameExtractor::selectFrameDirectory()
{
    // libtiff numbers directories with 32 bits: a larger index must not wrap to another one.
    if (m_index > std::numeric_limits<uint32_t>::max() || !m_tiff->selectDirectory(m_index))
        throw dravel::Error("Impossible to open frame");
    // libtiff resets the colour mode whenever it reads the directory again.
    if (m_decodesJpegToRgb) applyJpegColourMode();
}

void TiffFrameExtractor::applyJpegColourMode()
{
    if (!m_tiff->call([](TIFF* tif) { return TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB); }))
        throw dravel::Error("Impossible to open frame");
}

bool TiffFrameExtractor::isCompressionSupported(uint32_t compression)
{
    return TiffCompression::isReadable(compression);
}
