// TiffWriter: the pixel data of a frame in strips or tiles, and the packing of bilevel and sub-byte rows.
#include "TiffWriter.h"

#include "TiffHandle.h"

#include <dravel/Error.h>
#include <dravel/Extensions.h>
#include <dravel/Properties.h>
#include <dravel/Region.h>

#include <fmt/format.h>
#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Rows per strip: about 8 MiB of source data a strip, at least one row.
constexpr uint64_t STRIP_SOURCE_BYTES = 8388607;
// The JPEG codec takes strips of whole 8-row blocks (or one strip for the whole image).
constexpr uint64_t JPEG_STRIP_ROWS = 8;
// A larger tile could not be handed to libtiff in one buffer of reasonable size.
constexpr uint64_t MAX_TILE_BYTES = uint64_t(256) << 20;
// The bound of one row of tiles read at once.
constexpr uint64_t MAX_BAND_BYTES = uint64_t(64) << 20;

// Bilevel samples to bits, first pixel in the most significant bit: any value other than 0
// is a set bit. The `count` bytes of `output` are cleared first, so padding bits are 0.
template <typename T>
void _packBilevelT(const uint8_t* input, std::size_t width, uint8_t* output, std::size_t count)
{
    std::memset(output, 0, count);
    const std::size_t pixels = std::min(width, count * 8);
    for (std::size_t k = 0; k < pixels; ++k) {
        T value;
        std::memcpy(&value, input + k * sizeof(T), sizeof(T));
        if (value != 0)
            output[k >> 3] |= static_cast<uint8_t>(0x80u >> (k & 7));
    }
}

void _packBilevel(const uint8_t* input, dravel::DataType dtype, std::size_t width, uint8_t* output, std::size_t count)
{
    const auto primitive = dtype.primitiveType();
    if (primitive == dravel::PrimitiveTypeId::UNSIGNED_INTEGER) {
        switch (dtype.bitDepth()) {
        case 8:
            return _packBilevelT<uint8_t>(input, width, output, count);
        case 16:
            return _packBilevelT<uint16_t>(input, width, output, count);
        case 32:
            return _packBilevelT<uint32_t>(input, width, output, count);
        case 64:
            return _packBilevelT<uint64_t>(input, width, output, count);
        default:
            break;
        }
    } else if (primitive == dravel::PrimitiveTypeId::SIGNED_INTEGER) {
        switch (dtype.bitDepth()) {
        case 8:
            return _packBilevelT<int8_t>(input, width, output, count);
        case 16:
            return _packBilevelT<int16_t>(input, width, output, count);
        case 32:
            return _packBilevelT<int32_t>(input, width, output, count);
        case 64:
            return _packBilevelT<int64_t>(input, width, output, count);
        default:
            break;
        }
    }
    throw dravel::Error(fmt::format("unsupported type {0} for binarization", dtype.toString()));
}

// Samples narrower than their bytes: `bits` bits each, as TIFF stores them. Each element holds
// its value in the low bits of its own byte (or bytes, in the machine's order), as our reader
// gives it.
void _packSamples(const uint8_t* input, dravel::DataType dtype, std::size_t width, uint8_t* output,
                  std::size_t packedStride)
{
    const unsigned bits = dtype.bitDepth();
    const auto elementBytes = static_cast<std::size_t>(dtype.byteCount());
    const uint64_t mask = (uint64_t(1) << bits) - 1;
    std::memset(output, 0, packedStride);
    uint64_t bitPosition = 0;
    for (std::size_t k = 0; k < width; ++k) {
        uint64_t value = 0;
        std::memcpy(&value, input + k * elementBytes, elementBytes);
        value &= mask;
        // Most significant bit first, a byte at a time.
        for (unsigned left = bits; left > 0;) {
            const unsigned free = 8 - static_cast<unsigned>(bitPosition % 8);
            const unsigned taken = std::min(left, free);
            const auto chunk = static_cast<uint8_t>((value >> (left - taken)) & ((1u << taken) - 1));
            output[bitPosition / 8] |= static_cast<uint8_t>(chunk << (free - taken));
            left -= taken;
            bitPosition += taken;
        }
    }
}

// Bits per stored sample when they are fewer than the view's: 1 for a bilevel frame, the bit
// depth of other sub-byte samples; 0 when samples are stored as the view holds them.
unsigned _packedBits(dravel::DataType dtype, bool isBinary)
{
    if (isBinary)
        return 1;
    return dtype.bitDepth() % 8 != 0 ? dtype.bitDepth() : 0;
}

// Packs `rows` rows of `width` elements (`rowStride` bytes apart) into rows of `packedStride`
// bytes, each starting on a byte boundary.
void _packRows(const uint8_t* input, std::size_t rowStride, dravel::DataType dtype, bool isBinary, std::size_t width,
               std::size_t rows, uint8_t* output, std::size_t packedStride)
{
    for (std::size_t r = 0; r < rows; ++r) {
        if (isBinary) {
            _packBilevel(input + r * rowStride, dtype, width, output + r * packedStride, packedStride);
        } else {
            _packSamples(input + r * rowStride, dtype, width, output + r * packedStride, packedStride);
        }
    }
}

uint64_t _checkedProduct(uint64_t a, uint64_t b, uint64_t c)
{
    uint64_t ab = 0;
    uint64_t abc = 0;
    if (__builtin_mul_overflow(a, b, &ab) || __builtin_mul_overflow(ab, c, &abc))
        return UINT64_MAX;
    return abc;
}

bool _fitsTileLimit(const dravel::VectorXu64& tileSize, dravel::DataType dtype)
{
    return _checkedProduct(tileSize[0], tileSize[1], static_cast<uint64_t>(dtype.byteCount())) <= MAX_TILE_BYTES;
}

} // namespace

void TiffWriter::requireStorableSamples(const dravel::DataType& dtype, bool isBinary, uint16_t compression)
{
    const auto primitive = dtype.primitiveType();
    const bool isInteger =
        primitive == dravel::PrimitiveTypeId::UNSIGNED_INTEGER || primitive == dravel::PrimitiveTypeId::SIGNED_INTEGER;
    if (!isInteger && primitive != dravel::PrimitiveTypeId::FLOATING_POINT)
        throw dravel::Error(fmt::format("unsupported type {0}", dtype.toString()));
    if (dtype.elementCount() == 0 || dtype.bitDepth() == 0)
        throw dravel::Error(fmt::format("unsupported type {0}: its elements hold no sample", dtype.toString()));
    // A sample is handled as one number of 64 bits at most, as our reader gives it.
    if (dtype.bitDepth() > 64)
        throw dravel::Error(fmt::format("unsupported type {0}: samples of {1} bits, more than 64", dtype.toString(),
                                        dtype.bitDepth()));
    if (isBinary) {
        // One bit per element: the components of an element cannot all be kept.
        if (dtype.elementCount() != 1)
            throw dravel::InvalidArgument(
                fmt::format("bilevel frames must have one component per element, not {0}", dtype.elementCount()));
        const unsigned bits = dtype.bitDepth();
        if (!isInteger || (bits != 8 && bits != 16 && bits != 32 && bits != 64))
            throw dravel::Error(fmt::format("unsupported type {0} for binarization", dtype.toString()));
    } else if (dtype.bitDepth() % 8 != 0) {
        // Several such components share bytes in an element: where each lies is not known.
        if (dtype.elementCount() != 1)
            throw dravel::Error(fmt::format("unsupported type {0}: its {1} components of {2} bits share bytes",
                                            dtype.toString(), dtype.elementCount(), dtype.bitDepth()));
        if (!isInteger)
            throw dravel::Error(fmt::format("unsupported type {0}", dtype.toString()));
    }
    // libjpeg stores unsigned 8-bit samples: others would be wrapped, or refused half-way.
    if (compression == COMPRESSION_JPEG &&
        (isBinary || dtype.bitDepth() != 8 || primitive != dravel::PrimitiveTypeId::UNSIGNED_INTEGER))
        throw dravel::Error(fmt::format("compression jpeg needs unsigned 8-bit samples, not {0}",
                                        isBinary ? std::string("bilevel ones") : dtype.toString()));
}

void TiffWriter::requireStorableFrames(uint16_t compression)
{
    const uint64_t frames = m_input->frameCount();
    for (uint64_t i = 0; i < frames; ++i) {
        const std::shared_ptr<dravel::ImageView> frame = m_input->frame(i);
        const auto properties = frame->properties();
        const bool isBinary =
            properties && properties->imageInfo().interpretation() == dravel::ImageInterpretation::BINARY;
        requireStorableSamples(frame->dataType(), isBinary, compression);
    }
}

bool TiffWriter::isToWriteInTiles(const std::shared_ptr<dravel::ImageView>& frame)
{
    if (m_forceStrips)
        return false;
    if (m_isCustomTileSize)
        return true;
    std::shared_ptr<dravel::TilingInfoExtension> tiling;
    try {
        tiling = frame->tilingInfo();
    } catch (const dravel::Error&) {
        return false;
    }
    // A source tiling the writer cannot use gives strips; only a tile size asked for is refused.
    return tiling && isTileSizeValid(tiling->maxTileSize()) && _fitsTileLimit(tiling->maxTileSize(), frame->dataType());
}

void TiffWriter::writeStrips(const std::shared_ptr<dravel::ImageView>& frame, bool isBinary)
{
    const dravel::VectorXu64& shape = frame->shape();
    const uint64_t width = shape[0];
    const uint64_t height = shape[1];
    const dravel::DataType dtype = frame->dataType();
    // Below 2^32 (checked with the frame's fields).
    const uint64_t rowBytes = width * static_cast<uint64_t>(dtype.byteCount());

    uint64_t rowsPerStrip = std::min(STRIP_SOURCE_BYTES / rowBytes + 1, height);
    if (m_compression == COMPRESSION_JPEG && rowsPerStrip < height)
        rowsPerStrip = std::min(std::max(rowsPerStrip - rowsPerStrip % JPEG_STRIP_ROWS, JPEG_STRIP_ROWS), height);
    if (!m_tiff->call([&](TIFF* tif) { return TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(rowsPerStrip)); }))
        throw dravel::Error("cannot set TIFF tag RowsPerStrip");

    const unsigned packedBits = _packedBits(dtype, isBinary);
    const uint64_t packedRowBytes = (width * packedBits + 7) / 8;
    const uint64_t stripCount = (height - 1) / rowsPerStrip + 1;
    std::vector<uint8_t> buffer;
    std::vector<uint8_t> packed;
    for (uint64_t i = 0; i < stripCount; ++i) {
        const uint64_t firstRow = rowsPerStrip * i;
        const uint64_t rows = std::min(height - firstRow, rowsPerStrip);
        buffer.resize(rows * rowBytes);
        frame->readRegion(dravel::RegionXu64({0, firstRow}, {width, rows}), buffer.data());
        uint8_t* data = buffer.data();
        uint64_t size = buffer.size();
        if (packedBits != 0) {
            packed.resize(rows * packedRowBytes);
            _packRows(buffer.data(), rowBytes, dtype, isBinary, width, rows, packed.data(), packedRowBytes);
            data = packed.data();
            size = packed.size();
        }
        const auto strip = static_cast<uint32_t>(i);
        if (m_tiff->call([&](TIFF* tif) { return TIFFWriteEncodedStrip(tif, strip, data, tmsize_t(size)); }) < 0)
            throw dravel::Error(fmt::format("error while writing strip {0}", i));
    }
}

void TiffWriter::writeTiles(const std::shared_ptr<dravel::ImageView>& frame, bool isBinary)
{
    const dravel::VectorXu64& shape = frame->shape();
    const uint64_t width = shape[0];
    const uint64_t height = shape[1];
    const dravel::DataType dtype = frame->dataType();
    const auto elementBytes = static_cast<uint64_t>(dtype.byteCount());

    const dravel::VectorXu64 tileSize = m_isCustomTileSize ? dravel::VectorXu64(m_tileSize)
                                                           : frame->tilingInfo()->maxTileSize();
    const uint64_t tileWidth = tileSize[0];
    const uint64_t tileLength = tileSize[1];
    const uint64_t tileBytes = _checkedProduct(tileWidth, tileLength, elementBytes);
    if (tileBytes > MAX_TILE_BYTES)
        throw dravel::InvalidArgument(fmt::format("tiles of {0} x {1} pixels of {2} exceed the limit of {3} bytes a tile",
                                                  tileWidth, tileLength, dtype.toString(), MAX_TILE_BYTES));
    if (!m_tiff->call([&](TIFF* tif) {
            return TIFFSetField(tif, TIFFTAG_TILEWIDTH, uint32_t(tileWidth)) &&
                   TIFFSetField(tif, TIFFTAG_TILELENGTH, uint32_t(tileLength));
        }))
        throw dravel::Error("cannot set the TIFF tile size");

    const uint64_t tileRowBytes = tileWidth * elementBytes;
    // Tile widths are multiples of 16: packed tile rows are whole bytes.
    const unsigned packedBits = _packedBits(dtype, isBinary);
    const uint64_t packedRowBytes = tileWidth * packedBits / 8;
    std::vector<uint8_t> tile(tileBytes);
    std::vector<uint8_t> packed(packedBits != 0 ? packedRowBytes * tileLength : 0);
    // A row of tiles is read in one region where it fits the bound, so that a source in strips
    // or in other tiles meets each of its blocks in one read; else tile by tile.
    const uint64_t bandBytes = _checkedProduct(width, tileLength, elementBytes);
    std::vector<uint8_t> band(bandBytes <= MAX_BAND_BYTES ? bandBytes : 0);
    for (uint64_t y = 0; y < height; y += tileLength) {
        const uint64_t rows = std::min(tileLength, height - y);
        if (!band.empty())
            frame->readRegion(dravel::RegionXu64({0, y}, {width, rows}), band.data());
        for (uint64_t x = 0; x < width; x += tileWidth) {
            const uint64_t columns = std::min(tileWidth, width - x);
            const uint64_t readRowBytes = columns * elementBytes;
            // The padding of edge tiles is zero, so one image always gives the same file.
            if (!band.empty()) {
                for (uint64_t r = 0; r < rows; ++r) {
                    uint8_t* row = tile.data() + r * tileRowBytes;
                    std::memcpy(row, band.data() + (r * width + x) * elementBytes, readRowBytes);
                    std::memset(row + readRowBytes, 0, tileRowBytes - readRowBytes);
                }
            } else {
                frame->readRegion(dravel::RegionXu64({x, y}, {columns, rows}), tile.data());
                // Rows of an edge tile move to their place in the tile, from the last one up.
                if (columns < tileWidth) {
                    for (uint64_t r = rows; r-- > 0;) {
                        uint8_t* row = tile.data() + r * tileRowBytes;
                        std::memmove(row, tile.data() + r * readRowBytes, readRowBytes);
                        std::memset(row + readRowBytes, 0, tileRowBytes - readRowBytes);
                    }
                }
            }
            std::fill(tile.begin() + static_cast<std::ptrdiff_t>(rows * tileRowBytes), tile.end(), uint8_t(0));

            uint8_t* data = tile.data();
            uint64_t size = tile.size();
            if (packedBits != 0) {
                std::fill(packed.begin(), packed.end(), uint8_t(0));
                _packRows(tile.data(), tileRowBytes, dtype, isBinary, columns, rows, packed.data(), packedRowBytes);
                data = packed.data();
                size = packed.size();
            }
            const auto tileX = static_cast<uint32_t>(x);
            const auto tileY = static_cast<uint32_t>(y);
            if (!m_tiff->call([&](TIFF* tif) { return TIFFCheckTile(tif, tileX, tileY, 0, 0); }))
                throw dravel::Error(fmt::format("error while writing tile at x={0}, y={1}", x, y));
            const tmsize_t written = m_tiff->call([&](TIFF* tif) {
                return TIFFWriteEncodedTile(tif, TIFFComputeTile(tif, tileX, tileY, 0, 0), data, tmsize_t(size));
            });
            if (written < 0)
                throw dravel::Error(fmt::format("error while writing tile at x={0}, y={1}", x, y));
        }
    }
}
