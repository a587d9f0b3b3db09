// TiffWriter: the pixel data of a frame in strips or tiles, and the packing of bilevel rows.
#include "TiffWriter.h"

#include "TiffHandle.h"

#include <dravel/Error.h>
#include <dravel/Extensions.h>
#include <dravel/Region.h>

#include <fmt/format.h>
#include <tiffio.h>

#include <algorithm>
#include <cstring>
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

template <typename T>
void _binarizeT(const T* input, std::vector<bool>& output, std::size_t count)
{
    output.resize(count);
    for (std::size_t k = 0; k < count; ++k) {
        T value;
        std::memcpy(&value, input + k, sizeof(T));
        output[k] = value != 0;
    }
}

void _binarize(const uint8_t* input, std::vector<bool>& output, dravel::DataType dtype, std::size_t count)
{
    const auto primitive = dtype.primitiveType();
    if (primitive == dravel::PrimitiveTypeId::UNSIGNED_INTEGER) {
        switch (dtype.bitDepth()) {
        case 8:
            return _binarizeT(reinterpret_cast<const uint8_t*>(input), output, count);
        case 16:
            return _binarizeT(reinterpret_cast<const uint16_t*>(input), output, count);
        case 32:
            return _binarizeT(reinterpret_cast<const uint32_t*>(input), output, count);
        case 64:
            return _binarizeT(reinterpret_cast<const uint64_t*>(input), output, count);
        default:
            break;
        }
    } else if (primitive == dravel::PrimitiveTypeId::SIGNED_INTEGER) {
        switch (dtype.bitDepth()) {
        case 8:
            return _binarizeT(reinterpret_cast<const int8_t*>(input), output, count);
        case 16:
            return _binarizeT(reinterpret_cast<const int16_t*>(input), output, count);
        case 32:
            return _binarizeT(reinterpret_cast<const int32_t*>(input), output, count);
        case 64:
            return _binarizeT(reinterpret_cast<const int64_t*>(input), output, count);
        default:
            break;
        }
    }
    throw dravel::Error(fmt::format("unsupported type {0} for binarization", dtype.toString()));
}

// Bits to bytes, first bit in the most significant bit; bits past the input's end are 0.
void _pack(const std::vector<bool>& input, uint8_t* output, std::size_t count)
{
    std::memset(output, 0, count);
    for (std::size_t i = 0; i < count; ++i)
        for (std::size_t j = 0; j < 8 && 8 * i + j < input.size(); ++j)
            if (input[8 * i + j])
                output[i] |= static_cast<uint8_t>(1u << (7 - j));
}

// Packs `rows` rows of `width` elements (`rowStride` bytes apart) into rows of `packedStride`
// bytes, each starting on a byte boundary.
void _packRows(const uint8_t* input, std::size_t rowStride, dravel::DataType dtype, std::size_t width, std::size_t rows,
               uint8_t* output, std::size_t packedStride)
{
    std::vector<bool> bits;
    for (std::size_t r = 0; r < rows; ++r) {
        _binarize(input + r * rowStride, bits, dtype, width);
        _pack(bits, output + r * packedStride, packedStride);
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

} // namespace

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
    return tiling && isTileSizeValid(tiling->maxTileSize());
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

    const uint64_t packedRowBytes = (width + 7) / 8;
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
        if (isBinary) {
            packed.resize(rows * packedRowBytes);
            _packRows(buffer.data(), rowBytes, dtype, width, rows, packed.data(), packedRowBytes);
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
    const uint64_t packedRowBytes = tileWidth / 8;
    std::vector<uint8_t> tile(tileBytes);
    std::vector<uint8_t> packed(isBinary ? packedRowBytes * tileLength : 0);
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
            if (isBinary) {
                std::fill(packed.begin(), packed.end(), uint8_t(0));
                _packRows(tile.data(), tileRowBytes, dtype, columns, rows, packed.data(), packedRowBytes);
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
