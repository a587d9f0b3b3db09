// TiffFrameExtractor: one TIFF directory as a read-only 2-D image view.
#pragma once

#include "AbstractExtractor.h"
#include "TiffBlockBuffer.h"
#include "TiffBlockCache.h"

#include <dravel/Indexer.h>
#include <dravel/Properties.h>
#include <dravel/Region.h>
#include <dravel/Vector.h>
#include <dravel/View.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class TiffHandle;

// One directory of a TIFF file as a read-only 2-D image view. The layout (strips or tiles,
// chunky or planar, packed, paletted or subsampled samples) is decided once at construction;
// every read selects the frame's directory on the shared handle and decodes only the strips or
// tiles that meet the region. The frame kinds derive from it and set the properties.
//
// Frames of one file may be read on several threads: readRegion, read and readTile hold the
// handle's lock (TiffHandle::lock) from the directory selection to the last block decoded, so
// reads of one file run one after another. The constructor expects its caller to hold it.
class TiffFrameExtractor : public AbstractExtractor {
public:
    TiffFrameExtractor(std::shared_ptr<TiffHandle> tiff, uint64_t index, dravel::View* extractor);
    ~TiffFrameExtractor() override;

    void read(const dravel::VectorXu64& index, void* dst) override;
    void readRegion(const dravel::RegionXu64& region, void* dst) override;
    // The whole tile `tileIndex`, converted to the exposed type, in the tile's dense layout.
    void readTile(size_t tileIndex, void* dst);

    // Expires with the frame: the tiling extension holds it weakly to detect a released frame.
    std::weak_ptr<const void> lifetime() const { return m_lifetime; }

protected:
    dravel::ImageInfoProperty buildImageInfo();
    dravel::SpatialCalibrationProperty buildCalibration();
    void readPalette();
    std::shared_ptr<TiffHandle> tiff_handler() const { return m_tiff; }

private:
    using ReadMethod = void (TiffFrameExtractor::*)(const dravel::RegionXu64&, void*);

    // Makes the frame's directory current, in the colour mode the frame reads it with.
    void selectFrameDirectory();
    void applyJpegColourMode();

    // Makes block `number` (a strip, or a tile of the first plane) in the exposed type into `out`.
    using BlockMaker = std::function<void(TiffBlockBuffer& out)>;
    // Fills `out` with tile `tileIndex` in the exposed type, decoding through `decoded`.
    using TileMaker = void (TiffFrameExtractor::*)(uint32_t, TiffBlockBuffer& decoded, TiffBlockBuffer& out);
    // Where the block last given by cachedBlock lives while it is copied: held from the cache (so
    // that another thread's eviction cannot free it), or made in the scratch buffer.
    struct BlockHold {
        TiffBlockCache::Block kept;
        TiffBlockBuffer scratch;
    };

    // Region readers, chosen at construction.
    void readRegionStrip(const dravel::RegionXu64& region, void* dst);
    void readRegionStripPlanar(const dravel::RegionXu64& region, void* dst);
    void readRegionTile(const dravel::RegionXu64& region, void* dst);
    void readRegionTilePlanar(const dravel::RegionXu64& region, void* dst);
    // Strips above the block limit, read row by row.
    void readRegionScanlines(const dravel::RegionXu64& region, void* dst);
    void readRegionScanlinesPlanar(const dravel::RegionXu64& region, void* dst);
    // The tiles that meet the region, each through the block cache, chunky or planar.
    void readTiles(const dravel::RegionXu64& region, void* dst);
    // Block `number` in the exposed type, from the process's block cache, else made by `make`
    // into a new buffer of `bytes` bytes that the cache keeps when asked to `keep` it and it fits,
    // or else into the scratch buffer of `hold`. The bytes stay valid while `hold` is not reused.
    // A block that a region covers whole is seldom needed by the next one.
    const uint8_t* cachedBlock(uint64_t number, uint64_t bytes, bool keep, BlockHold& hold, const BlockMaker& make);
    // Tile `tileIndex` in the exposed type, through the block cache; `bytes` is tileBlockBytes().
    const uint8_t* tileBlock(uint32_t tileIndex, uint64_t bytes, bool keep, TiffBlockBuffer& decoded, BlockHold& hold);
    // Before libtiff decodes strip or tile `number` of the file: selects the directory again when
    // the decoder cannot go back to it.
    void beginDecoding(uint32_t number);
    // Whether `region` covers the whole strip that starts at row `stripTop`.
    bool covers(const dravel::RegionXu64& region, uint64_t stripTop) const;
    uint64_t tileBlockBytes();
    dravel::Region2u64 extractGridRegion(const dravel::RegionXu64& region) const;
    void decodeTile(uint32_t tileIndex, TiffBlockBuffer& decoded, TiffBlockBuffer& out);
    // Decodes the tile of every sample plane and interlaces their samples into `out`.
    void decodePlanarTile(uint32_t tileIndex, TiffBlockBuffer& decoded, TiffBlockBuffer& out);
    // Tile number `number` of the file into `decoded`; dravel::Error on a failed or short decode.
    void decodeEncodedTile(uint32_t number, TiffBlockBuffer& decoded);
    // Decoded bytes of strip `strip` with `rows` rows; dravel::Error on a failed or short decode.
    void decodeStrip(uint32_t strip, uint64_t rows, TiffBlockBuffer& decoded);
    // Decodes the rows `first` to `last` of sample plane `plane` one by one into `row`, calling
    // `use` with each row number. Compressed strips decode only from their top: the rows above
    // `first` in its strip are decoded too, and dropped.
    void readScanlines(uint64_t first, uint64_t last, uint16_t plane, TiffBlockBuffer& row,
                       const std::function<void(uint64_t)>& use);
    uint64_t tilesPerPlane() const { return m_tileGrid[0] * m_tileGrid[1]; }

    // Sample conversion of decoded chunky blocks.
    bool needsConversion() const;
    uint64_t convertedBlockBytes() const;
    void processReadData(const uint8_t* src, size_t srcSize, uint8_t* dst, size_t dstSize, uint64_t count);
    void unpackData(const uint8_t* src, size_t srcSize, uint8_t* dst, size_t dstSize, uint64_t count);
    // Unpacks and sign-extends one plane of a planar block (one sample per element).
    void convertPlane(const uint8_t* src, size_t srcSize, uint8_t* dst, size_t dstSize, uint64_t width, uint64_t rows);
    void readPalettedData(const uint8_t* src, size_t srcSize, uint8_t* dst, size_t dstSize, uint64_t count);
    // WhiteIsZero grey becomes black-is-zero: the first sample of each of `count` elements in the
    // exposed type becomes the bit depth's maximum minus its value. Nothing for other frames.
    void invertWhiteIsZero(uint8_t* elements, uint64_t count) const;
    template <typename T>
    void _readPalettedData(const T* src, dravel::Vector3u16* dst, uint64_t count);

    // Metadata tree.
    void readMetadataTags();
    void readExifMetadata();
    void parseTags(const std::shared_ptr<dravel::MetadataNode>& root);

    static bool isCompressionSupported(uint32_t compression);

    std::shared_ptr<TiffHandle> m_tiff;
    uint64_t m_index;
    ReadMethod m_readMethod = nullptr;
    dravel::DataType m_rawDataType;
    bool m_isPlanar = false;
    dravel::Vector2u64 m_stripSize;
    dravel::Vector2u64 m_blockSize;
    dravel::Indexer m_stripIndexer;
    bool m_isIndexed = false;
    std::vector<dravel::Vector3u16> m_palette;
    bool m_isTiled = false;
    dravel::Vector2u64 m_tileSize;
    dravel::Vector2u64 m_tileGrid;
    dravel::Indexer m_tileIndexer;
    bool m_isSubSampled = false;
    dravel::Vector2u16 m_subSampling{1, 1};
    // JPEG-compressed chunky YCbCr, decoded to RGB by libjpeg.
    bool m_decodesJpegToRgb = false;
    // Unsigned WhiteIsZero samples, returned inverted.
    bool m_invertsWhiteIsZero = false;
    // Unique among the frames of the process: keys the frame's blocks in the process's cache.
    uint64_t m_serial;
    std::shared_ptr<TiffBlockCache> m_cache;
    std::shared_ptr<const void> m_lifetime;
};
