// TiffFrameExtractor: element, region and tile reads from strips, tiles and scanlines.
#include "TiffFrameExtractor.h"

#include "TiffHandle.h"

#include <dravel/Error.h>

#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

// libtiff numbers strips and tiles with 32-bit values. Every block number computed below is
// checked against this limit before it is narrowed to uint32_t.
constexpr uint64_t MAX_TIFF_BLOCK_NUMBER = std::numeric_limits<uint32_t>::max();

// Copies a box of `rows` rows of `rowBytes` bytes between two dense buffers.
void _copyRows(const uint8_t* src, uint64_t srcStride, uint8_t* dst, uint64_t dstStride, uint64_t rowBytes, uint64_t rows)
{
    // The two strides differ. For example, copying 3 elements of 4 bytes out of a 100-element-wide
    // strip uses a source stride of 400 bytes, while the destination stride and row length are
    // both 12.
    for (uint64_t row = 0; row < rows; ++row) std::memcpy(dst + row * dstStride, src + row * srcStride, rowBytes);
}

// A zero or negative size from libtiff is treated as a failure and becomes an Error carrying the
// caller's message. A positive size is returned unsigned.
uint64_t _librarySize(tmsize_t size, const char* failure)
{
    if (size <= 0) throw dravel::Error(failure);
    return static_cast<uint64_t>(size);
}

} // namespace

// A single element is read as a 1x1 region at (x, y). It therefore goes through the same bounds
// check, locking and dispatch as readRegion.
void TiffFrameExtractor::read(const dravel::VectorXu64& index, void* dst)
{
    if (index.size() != 2) throw dravel::InvalidArgument("index out of bounds");
    readRegion(dravel::RegionXu64({index[0], index[1]}, {1, 1}), dst);
}

void TiffFrameExtractor::readRegion(const dravel::RegionXu64& region, void* dst)
{
    if (region.dimensionCount() != 2) throw dravel::InvalidArgument("region out of bounds");
    // Bounds are checked against the whole frame before anything is locked, so an out-of-range
    // region never reaches libtiff.
    if (!dravel::RegionXu64::createFullRegion(m_shape).contains(region)) throw dravel::Error("region out of bounds");
    // An empty region returns without taking the lock or selecting a directory.
    if (region.isEmpty()) return;
    // The lock is held until return, so the directory selection and the decoding done by the
    // reader form one uninterrupted sequence on the shared handle.
    const auto lock = m_tiff->lock();
    // The frame's directory must be current before the strip, scanline or tile reader chosen in
    // m_readMethod calls libtiff.
    selectFrameDirectory();
    (this->*m_readMethod)(region, dst);
}

void TiffFrameExtractor::readTile(size_t tileIndex, void* dst)
{
    // readTile needs a tiled image and an index that fits libtiff's 32-bit block numbers.
    if (!m_isTiled || tileIndex > MAX_TIFF_BLOCK_NUMBER) throw dravel::Error("Impossible to read tile");
    // Beyond the grid of one plane lie the tiles of the other planes.
    if (m_isPlanar && tileIndex >= tilesPerPlane()) throw dravel::Error("Impossible to read tile");
    const auto lock = m_tiff->lock();
    selectFrameDirectory();
    // `decoded` receives libtiff's output only when conversion is needed. `hold` owns whichever
    // buffer the tile ends up in.
    TiffBlockBuffer decoded;
    BlockHold hold;
    // A whole tile is read once: it is not kept.
    const uint8_t* tile = tileBlock(static_cast<uint32_t>(tileIndex), tileBlockBytes(), false, decoded, hold);
    // For example, a 256x256 tile of 3-byte elements copies 196608 bytes, so dst must hold a whole
    // tile, padding included. decodeTile has already checked that the decoded buffer is at least
    // this large.
    const uint64_t tileBytes = checkedMultiply(checkedMultiply(m_tileSize[0], m_tileSize[1]), m_type.byteCount());
    std::memcpy(dst, tile, tileBytes);
}

// Blocks are looked up by m_serial together with the block number. A hit returns the cached data.
// A block that is not to be kept, or that the cache cannot fit, is decoded into hold.scratch.
// Otherwise it is decoded into a new buffer and inserted. A scratch result is overwritten by the
// next miss through the same hold, so callers must finish copying before asking for another block.
const uint8_t* TiffFrameExtractor::cachedBlock(uint64_t number, uint64_t bytes, bool keep, BlockHold& hold,
                                               const BlockMaker& make)
{
    TiffBlockCache& cache = *m_cache;
    hold.kept = cache.find(m_serial, number);
    if (hold.kept) return hold.kept->data();
    if (!keep || !cache.fits(bytes)) {
        // The scratch buffer is reallocated only when the requested size changes, so a loop over
        // equal-sized blocks reuses one allocation.
        if (hold.scratch.size() != bytes) hold.scratch = TiffBlockBuffer(bytes);
        make(hold.scratch);
        return hold.scratch.data();
    }
    // Kept only once made whole: a failed decode leaves nothing behind.
    TiffBlockBuffer block(bytes);
    // If `make` throws, the local block is discarded and the cache is left untouched.
    make(block);
    hold.kept = cache.insert(m_serial, number, std::move(block));
    return hold.kept->data();
}

// The handle refuses a block only when its decoder can go forward only and the block is not after
// the last one decoded. In that shown case (COMPRESSION_OJPEG directories), it clears its
// directory selection. Re-selecting the frame directory resets the decoder, and the second call
// records the block.
void TiffFrameExtractor::beginDecoding(uint32_t number)
{
    if (m_tiff->beginDecoding(number)) return;
    selectFrameDirectory();
    m_tiff->beginDecoding(number);
}

// The region covers a strip when it spans the full width and every row of the strip, with the
// strip's bottom clipped to the image. For example, with height 100 and 16 rows per strip, strip
// top 96 ends at 100, so rows 90..99 at full width cover it.
bool TiffFrameExtractor::covers(const dravel::RegionXu64& region, uint64_t stripTop) const
{
    const uint64_t stripBottom = std::min(stripTop + m_stripSize[1], m_shape[1]);
    return region.origin()[0] == 0 && region.size()[0] == m_shape[0] && region.origin()[1] <= stripTop &&
           region.origin()[1] + region.size()[1] >= stripBottom;
}

// When no conversion is needed, the encoded tile is decoded straight into the kept buffer.
// decodeEncodedTile demands that the buffer be filled completely, so its size must be exactly
// libtiff's tile size.
uint64_t TiffFrameExtractor::tileBlockBytes()
{
    // Tiles that need no conversion are decoded straight into the kept buffer.
    if (m_isPlanar || needsConversion()) return convertedBlockBytes();
    return _librarySize(m_tiff->call([](TIFF* tif) { return TIFFTileSize(tif); }), "Impossible to read tile");
}

const uint8_t* TiffFrameExtractor::tileBlock(uint32_t tileIndex, uint64_t bytes, bool keep, TiffBlockBuffer& decoded,
                                             BlockHold& hold)
{
    // Planar tiles take one libtiff tile per sample; chunky tiles take one.
    const TileMaker make = m_isPlanar ? &TiffFrameExtractor::decodePlanarTile : &TiffFrameExtractor::decodeTile;
    // `decoded` is captured by reference. It is allocated on the first conversion and reused for
    // every later tile of the same call.
    return cachedBlock(tileIndex, bytes, keep, hold, [&](TiffBlockBuffer& out) { (this->*make)(tileIndex, decoded, out); });
}

// `expected` is libtiff's byte size for `rows` rows, so a shorter last strip is accepted. For
// example, with height 100 and 16 rows per strip, the last strip needs only 4 rows of data. Rows
// after it keep stale bytes, but callers never copy rows below the image bottom.
void TiffFrameExtractor::decodeStrip(uint32_t strip, uint64_t rows, TiffBlockBuffer& decoded)
{
    // This comes before reading so that a forward-only decoder is reset when an earlier strip is
    // requested.
    beginDecoding(strip);
    TiffHandle& handle = *m_tiff;
    const tmsize_t expected = handle.call([&](TIFF* tif) { return TIFFVStripSize(tif, static_cast<uint32_t>(rows)); });
    const tmsize_t size = handle.call([&](TIFF* tif) {
        return TIFFReadEncodedStrip(tif, strip, decoded.data(), static_cast<tmsize_t>(decoded.size()));
    });
    // A short strip would leave rows of the previous one in the buffer.
    if (size < 0 || size < std::min<tmsize_t>(expected, static_cast<tmsize_t>(decoded.size())))
        throw dravel::Error("Impossible to read strip");
}

void TiffFrameExtractor::decodeEncodedTile(uint32_t number, TiffBlockBuffer& decoded)
{
    beginDecoding(number);
    const tmsize_t size = m_tiff->call([&](TIFF* tif) {
        return TIFFReadEncodedTile(tif, number, decoded.data(), static_cast<tmsize_t>(decoded.size()));
    });
    // A tile is always stored whole, padding included, so anything short of the full buffer is an
    // error.
    if (size < 0 || static_cast<uint64_t>(size) < decoded.size()) throw dravel::Error("Impossible to read tile");
}

void TiffFrameExtractor::decodeTile(uint32_t tileIndex, TiffBlockBuffer& decoded, TiffBlockBuffer& out)
{
    // Without conversion, the tile is decoded directly into `out`, and `out` must then hold
    // tileWidth*tileLength elements, since readers copy from it at that layout.
    if (!needsConversion()) {
        decodeEncodedTile(tileIndex, out);
        const uint64_t tileBytes = checkedMultiply(checkedMultiply(m_tileSize[0], m_tileSize[1]), m_type.byteCount());
        if (tileBytes > out.size()) throw dravel::Error("Impossible to read tile");
        return;
    }
    // The encoded tile buffer is sized once from libtiff and reused for later tiles.
    if (decoded.size() == 0)
        decoded = TiffBlockBuffer(_librarySize(m_tiff->call([](TIFF* tif) { return TIFFTileSize(tif); }), "Impossible to read tile"));
    decodeEncodedTile(tileIndex, decoded);
    // Conversion turns the tileWidth*tileLength decoded elements into the element layout in `out`.
    processReadData(decoded.data(), decoded.size(), out.data(), out.size(), m_tileSize[0] * m_tileSize[1]);
}

// In a planar image, sample n of tile t is libtiff tile n*tilesPerPlane+t. For example, with a
// grid of 12 tiles per plane, sample 2 of tile 5 is tile 29. The samples are interleaved into
// `out` one plane after another.
void TiffFrameExtractor::decodePlanarTile(uint32_t tileIndex, TiffBlockBuffer& decoded, TiffBlockBuffer& out)
{
    const uint64_t sampleCount = m_type.elementCount();
    const uint64_t sampleBytes = dravel::DataType::extractScalarType(m_type).byteCount();
    const uint64_t elementBytes = m_type.byteCount();
    const uint64_t elements = m_tileSize[0] * m_tileSize[1];
    const uint64_t planeBytes = checkedMultiply(elements, sampleBytes);
    // Bit depths that are not whole bytes, such as 12 bits, must be unpacked before samples can be
    // copied byte-wise.
    const bool unpack = m_rawDataType.bitDepth() % 8 != 0;
    if (decoded.size() == 0)
        decoded = TiffBlockBuffer(_librarySize(m_tiff->call([](TIFF* tif) { return TIFFTileSize(tif); }), "Impossible to read tile"));
    TiffBlockBuffer unpacked;
    if (unpack) unpacked = TiffBlockBuffer(planeBytes);
    else if (planeBytes > decoded.size()) throw dravel::Error("Impossible to read tile");
    if (checkedMultiply(elements, elementBytes) > out.size()) throw dravel::Error("Impossible to read tile");

    for (uint64_t n = 0; n < sampleCount; ++n) {
        const uint64_t number = n * tilesPerPlane() + tileIndex;
        if (number > MAX_TIFF_BLOCK_NUMBER) throw dravel::Error("Impossible to read tile");
        decodeEncodedTile(static_cast<uint32_t>(number), decoded);
        const uint8_t* samples = decoded.data();
        if (unpack) {
            convertPlane(decoded.data(), decoded.size(), unpacked.data(), unpacked.size(), m_tileSize[0], m_tileSize[1]);
            samples = unpacked.data();
        }
        // Sample n lands at byte n*sampleBytes of each element. For example, with 16-bit RGB
        // (2-byte samples, 6-byte elements), green fills bytes 2..3 of every element.
        uint8_t* target = out.data() + n * sampleBytes;
        for (uint64_t k = 0; k < elements; ++k, target += elementBytes, samples += sampleBytes)
            std::memcpy(target, samples, sampleBytes);
    }
    // Inversion runs once, after every sample plane is interleaved.
    invertWhiteIsZero(out.data(), elements);
}

// Reading starts at the first row of the strip containing `first`. Rows before `first` are read
// and passed over. For example, with 16 rows per strip and first = 37, rows 32..36 are read but
// not used. At each strip boundary, the strip number plane*stripsPerPlane+y/rowsPerStrip is
// announced so that forward-only decoders can be restarted.
void TiffFrameExtractor::readScanlines(uint64_t first, uint64_t last, uint16_t plane, TiffBlockBuffer& row,
                                       const std::function<void(uint64_t)>& use)
{
    const uint64_t rowsPerStrip = m_stripSize[1];
    // This is a ceiling division. For example, a height of 100 with 16 rows per strip gives 7
    // strips per plane.
    const uint64_t stripsPerPlane = (m_shape[1] - 1) / rowsPerStrip + 1;
    for (uint64_t y = first - first % rowsPerStrip; y <= last; ++y) {
        if (y % rowsPerStrip == 0) beginDecoding(static_cast<uint32_t>(plane * stripsPerPlane + y / rowsPerStrip));
        if (m_tiff->call([&](TIFF* tif) { return TIFFReadScanline(tif, row.data(), static_cast<uint32_t>(y), plane); }) < 0)
            throw dravel::Error("Impossible to read strip");
        if (y >= first) use(y);
    }
}

// This is the row-by-row path for chunky data. Each full-width scanline is read, converted when
// needed, and only the region's columns are copied.
void TiffFrameExtractor::readRegionScanlines(const dravel::RegionXu64& region, void* dst)
{
    const uint64_t width = m_shape[0];
    const uint64_t elementBytes = m_type.byteCount();
    const uint64_t rowBytes = checkedMultiply(width, elementBytes);
    const uint64_t regionRowBytes = region.size()[0] * elementBytes;
    const bool convert = needsConversion();
    // The converted row first: it is the larger one whenever there is one.
    TiffBlockBuffer converted;
    // The converted row holds a full width of elements.
    if (convert) converted = TiffBlockBuffer(rowBytes);
    TiffBlockBuffer row(_librarySize(m_tiff->call([](TIFF* tif) { return TIFFScanlineSize(tif); }), "Impossible to read strip"));
    // Without conversion, the raw scanline is read as elements directly and must span the whole
    // width.
    if (!convert && rowBytes > row.size()) throw dravel::Error("Impossible to read strip");

    const uint64_t firstRow = region.origin()[1];
    auto* out = static_cast<uint8_t*>(dst);
    // Chunky data has a single plane, plane 0.
    readScanlines(firstRow, firstRow + region.size()[1] - 1, 0, row, [&](uint64_t y) {
        const uint8_t* pixels = row.data();
        if (convert) {
            processReadData(row.data(), row.size(), converted.data(), converted.size(), width);
            pixels = converted.data();
        }
        // Destination rows are packed at the region's width. The source starts origin x elements
        // into the row.
        std::memcpy(out + (y - firstRow) * regionRowBytes, pixels + region.origin()[0] * elementBytes, regionRowBytes);
    });
}

// This is the row-by-row path for planar data. Each sample plane is read in turn, and its samples
// are written into every element of `dst` at offset n*sampleBytes.
void TiffFrameExtractor::readRegionScanlinesPlanar(const dravel::RegionXu64& region, void* dst)
{
    const uint64_t width = m_shape[0];
    const uint64_t sampleBytes = dravel::DataType::extractScalarType(m_type).byteCount();
    const uint64_t elementBytes = m_type.byteCount();
    const uint64_t planeRowBytes = checkedMultiply(width, sampleBytes);
    const bool unpack = m_rawDataType.bitDepth() % 8 != 0;
    TiffBlockBuffer unpacked;
    if (unpack) unpacked = TiffBlockBuffer(planeRowBytes);
    TiffBlockBuffer row(_librarySize(m_tiff->call([](TIFF* tif) { return TIFFScanlineSize(tif); }), "Impossible to read strip"));
    if (!unpack && planeRowBytes > row.size()) throw dravel::Error("Impossible to read strip");

    const uint64_t firstRow = region.origin()[1];
    const uint64_t regionWidth = region.size()[0];
    auto* out = static_cast<uint8_t*>(dst);
    // Plane after plane, so that each plane's rows are decoded in order.
    for (uint64_t n = 0; n < m_type.elementCount(); ++n)
        readScanlines(firstRow, firstRow + region.size()[1] - 1, static_cast<uint16_t>(n), row, [&](uint64_t y) {
            const uint8_t* samples = row.data();
            if (unpack) {
                // A single row is unpacked, so the height passed is 1.
                convertPlane(row.data(), row.size(), unpacked.data(), unpacked.size(), width, 1);
                samples = unpacked.data();
            }
            samples += region.origin()[0] * sampleBytes;
            uint8_t* target = out + (y - firstRow) * regionWidth * elementBytes + n * sampleBytes;
            for (uint64_t x = 0; x < regionWidth; ++x, target += elementBytes, samples += sampleBytes)
                std::memcpy(target, samples, sampleBytes);
        });
    // Inversion runs over the whole region once all planes are interleaved.
    invertWhiteIsZero(out, region.elementCount());
}

// Strips are fetched through the cache and the overlapping rows are copied out. A strip that the
// region covers whole is not kept. Strips whose decoded or converted size exceeds
// MAX_DECODED_BLOCK_BYTES fall back to scanline reading, except for subsampled data.
void TiffFrameExtractor::readRegionStrip(const dravel::RegionXu64& region, void* dst)
{
    const uint64_t width = m_shape[0];
    const uint64_t length = m_shape[1];
    const uint64_t rowsPerStrip = m_stripSize[1];
    // rowsPerStrip is the divisor in every strip computation below.
    if (rowsPerStrip == 0) throw dravel::Error("Impossible to read strip");
    const uint64_t elementBytes = m_type.byteCount();
    const uint64_t regionRowBytes = region.size()[0] * elementBytes;

    const uint64_t stripSize = _librarySize(m_tiff->call([](TIFF* tif) { return TIFFStripSize(tif); }), "Impossible to read strip");
    const bool convert = needsConversion();
    // Rows of subsampled data come in units of several rows: such strips keep the limit.
    if (!m_isSubSampled && std::max(stripSize, convert ? convertedBlockBytes() : 0) > MAX_DECODED_BLOCK_BYTES) {
        readRegionScanlines(region, dst);
        return;
    }
    // _copyRows reads the strip as width*rowsPerStrip elements, so without conversion the decoded
    // strip must contain that many bytes.
    const uint64_t blockBytes = checkedMultiply(checkedMultiply(width, rowsPerStrip), elementBytes);
    if (!convert && blockBytes > stripSize) throw dravel::Error("Impossible to read strip");
    // Strips that need no conversion are decoded straight into the kept buffer.
    const uint64_t keptBytes = convert ? convertedBlockBytes() : stripSize;
    TiffBlockBuffer decoded;
    BlockHold hold;

    const uint64_t firstRow = region.origin()[1];
    const uint64_t lastRow = firstRow + region.size()[1] - 1;
    // For example, rows 20..40 with 16 rows per strip visit strips 1 and 2.
    for (uint64_t strip = firstRow / rowsPerStrip; strip <= lastRow / rowsPerStrip; ++strip) {
        if (strip > MAX_TIFF_BLOCK_NUMBER) throw dravel::Error("Impossible to read strip");
        const uint64_t stripTop = strip * rowsPerStrip;
        const uint8_t* block = cachedBlock(strip, keptBytes, !covers(region, stripTop), hold, [&](TiffBlockBuffer& out) {
            // The last strip may be short; its row count is what decodeStrip checks.
            const uint64_t rows = std::min(rowsPerStrip, length - stripTop);
            if (!convert) {
                decodeStrip(static_cast<uint32_t>(strip), rows, out);
                return;
            }
            // The decoded strip buffer is allocated on first use and reused for later strips.
            if (decoded.size() == 0) decoded = TiffBlockBuffer(stripSize);
            decodeStrip(static_cast<uint32_t>(strip), rows, decoded);
            // Conversion processes a full strip of elements, even for the short last strip.
            processReadData(decoded.data(), decoded.size(), out.data(), out.size(), width * rowsPerStrip);
        });
        // For example, with region rows 20..40 and strip 2 at top 32, rows 32..40 are copied,
        // which is 9 rows from block row 0 into destination row 12.
        const uint64_t top = std::max(firstRow, stripTop);
        const uint64_t bottom = std::min(lastRow, stripTop + rowsPerStrip - 1);
        _copyRows(block + ((top - stripTop) * width + region.origin()[0]) * elementBytes, width * elementBytes,
                  static_cast<uint8_t*>(dst) + (top - firstRow) * regionRowBytes, regionRowBytes, regionRowBytes,
                  bottom - top + 1);
    }
}

// Each kept block is a chunky strip assembled from the same strip of every plane. Any strip, plane
// or converted size above MAX_DECODED_BLOCK_BYTES sends the read to the planar scanline path.
void TiffFrameExtractor::readRegionStripPlanar(const dravel::RegionXu64& region, void* dst)
{
    const uint64_t width = m_shape[0];
    const uint64_t length = m_shape[1];
    const uint64_t rowsPerStrip = m_stripSize[1];
    if (rowsPerStrip == 0) throw dravel::Error("Impossible to read strip");
    const uint64_t sampleCount = m_type.elementCount();
    const uint64_t sampleBytes = dravel::DataType::extractScalarType(m_type).byteCount();
    const uint64_t elementBytes = m_type.byteCount();
    // This is a ceiling division, giving the strip count of one plane, which is the stride between
    // planes.
    const uint64_t stripsPerPlane = (length - 1) / rowsPerStrip + 1;
    const bool unpack = m_rawDataType.bitDepth() % 8 != 0;

    const uint64_t stripSize = _librarySize(m_tiff->call([](TIFF* tif) { return TIFFStripSize(tif); }), "Impossible to read strip");
    const uint64_t planeBytes = checkedMultiply(checkedMultiply(width, rowsPerStrip), sampleBytes);
    if (std::max({stripSize, planeBytes, convertedBlockBytes()}) > MAX_DECODED_BLOCK_BYTES) {
        readRegionScanlinesPlanar(region, dst);
        return;
    }
    // Without unpacking, samples are read straight from the decoded strip, so it must hold one
    // full plane strip.
    if (!unpack && planeBytes > stripSize) throw dravel::Error("Impossible to read strip");
    TiffBlockBuffer decoded;
    TiffBlockBuffer plane;
    BlockHold hold;

    const uint64_t firstRow = region.origin()[1];
    const uint64_t lastRow = firstRow + region.size()[1] - 1;
    const uint64_t regionRowBytes = region.size()[0] * elementBytes;
    for (uint64_t strip = firstRow / rowsPerStrip; strip <= lastRow / rowsPerStrip; ++strip) {
        const uint64_t stripTop = strip * rowsPerStrip;
        // The strip of every plane, interlaced into one chunky strip.
        const uint8_t* block = cachedBlock(strip, convertedBlockBytes(), !covers(region, stripTop), hold, [&](TiffBlockBuffer& out) {
            const uint64_t rows = std::min(rowsPerStrip, length - stripTop);
            if (decoded.size() == 0) decoded = TiffBlockBuffer(stripSize);
            if (unpack && plane.size() == 0) plane = TiffBlockBuffer(planeBytes);
            const uint64_t elements = width * rowsPerStrip;
            for (uint64_t n = 0; n < sampleCount; ++n) {
                // For example, with 7 strips per plane, strip 3 of sample 2 is libtiff strip 17.
                const uint64_t number = n * stripsPerPlane + strip;
                if (number > MAX_TIFF_BLOCK_NUMBER) throw dravel::Error("Impossible to read strip");
                decodeStrip(static_cast<uint32_t>(number), rows, decoded);
                const uint8_t* samples = decoded.data();
                if (unpack) {
                    convertPlane(decoded.data(), decoded.size(), plane.data(), plane.size(), width, rowsPerStrip);
                    samples = plane.data();
                }
                uint8_t* target = out.data() + n * sampleBytes;
                for (uint64_t k = 0; k < elements; ++k, target += elementBytes, samples += sampleBytes)
                    std::memcpy(target, samples, sampleBytes);
            }
            // Inversion runs once on the assembled strip before it is cached.
            invertWhiteIsZero(out.data(), elements);
        });
        const uint64_t top = std::max(firstRow, stripTop);
        const uint64_t bottom = std::min(lastRow, stripTop + rowsPerStrip - 1);
        _copyRows(block + ((top - stripTop) * width + region.origin()[0]) * elementBytes, width * elementBytes,
                  static_cast<uint8_t*>(dst) + (top - firstRow) * regionRowBytes, regionRowBytes, regionRowBytes,
                  bottom - top + 1);
    }
}

// The tile column and row of the region's min and max are divided by the tile size, and the grid
// size is their inclusive span. For example, with 256-wide tiles, x from 200 to 600 gives columns
// 0..2, a width of 3.
dravel::Region2u64 TiffFrameExtractor::extractGridRegion(const dravel::RegionXu64& region) const
{
    const dravel::VectorXu64 regionMax = region.max();
    const dravel::Vector2u64 gridMin{region.min()[0] / m_tileSize[0], region.min()[1] / m_tileSize[1]};
    const dravel::Vector2u64 gridMax{regionMax[0] / m_tileSize[0], regionMax[1] / m_tileSize[1]};
    return dravel::Region2u64(gridMin, gridMax - gridMin + uint64_t(1));
}

void TiffFrameExtractor::readRegionTile(const dravel::RegionXu64& region, void* dst)
{
    // Chunky and planar tiled reads share one loop. tileBlock picks the decoder.
    readTiles(region, dst);
}

void TiffFrameExtractor::readRegionTilePlanar(const dravel::RegionXu64& region, void* dst)
{
    readTiles(region, dst);
}

void TiffFrameExtractor::readTiles(const dravel::RegionXu64& region, void* dst)
{
    const uint64_t elementBytes = m_type.byteCount();
    const uint64_t tileWidth = m_tileSize[0];
    const uint64_t tileLength = m_tileSize[1];
    const uint64_t regionRowBytes = region.size()[0] * elementBytes;
    const dravel::Region2u64 grid = extractGridRegion(region);

    // Every tile uses the same kept size, so one scratch buffer in `hold` serves the whole loop.
    const uint64_t keptBytes = tileBlockBytes();
    TiffBlockBuffer decoded;
    BlockHold hold;
    const dravel::RegionXu64 regionBox = region;
    const dravel::RegionXu64 fullImage = dravel::RegionXu64::createFullRegion(m_shape);
    for (uint64_t j = 0; j < grid.size()[1]; ++j) {
        for (uint64_t i = 0; i < grid.size()[0]; ++i) {
            const uint64_t column = grid.origin()[0] + i;
            const uint64_t row = grid.origin()[1] + j;
            // A tile region can extend past the image edge. Its intersection with the request is
            // what gets copied.
            const dravel::RegionXu64 tileRegion({column * tileWidth, row * tileLength}, {tileWidth, tileLength});
            const dravel::RegionXu64 sub = regionBox.intersection(tileRegion);
            // Tile indices run row-major across the grid of one plane.
            const uint64_t tileIndex = row * m_tileGrid[0] + column;
            if (tileIndex > MAX_TIFF_BLOCK_NUMBER) throw dravel::Error("Impossible to read tile");
            // A tile that the region covers whole is not needed again by the next region.
            const uint8_t* tile = tileBlock(static_cast<uint32_t>(tileIndex), keptBytes, sub != tileRegion.intersection(fullImage),
                                            decoded, hold);
            // A tile counts as covered when the region contains its whole in-image part, so edge
            // tiles can also skip the cache. The offsets place the intersection within the tile.
            const uint64_t localX = sub.origin()[0] - column * tileWidth;
            const uint64_t localY = sub.origin()[1] - row * tileLength;
            // The source stride is a full tile row and the destination stride is a full region
            // row. For example, with 256-wide tiles of 2-byte elements, the source advances 512
            // bytes per row.
            _copyRows(tile + (localY * tileWidth + localX) * elementBytes, tileWidth * elementBytes,
                      static_cast<uint8_t*>(dst) + (sub.origin()[1] - region.origin()[1]) * regionRowBytes +
                          (sub.origin()[0] - region.origin()[0]) * elementBytes,
                      regionRowBytes, sub.size()[0] * elementBytes, sub.size()[1]);
        }
    }
}
