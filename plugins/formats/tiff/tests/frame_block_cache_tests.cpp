// The block cache of the frames: its bound and order, the samples that successive region
// reads give through it, and reads of the file that it spares.

#include "TiffBlockCache.h"
#include "frame_Fixtures.h"
#include "handle_TestStreams.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace frame_test;

namespace {

TiffBlockBuffer filled(uint64_t size, uint8_t value)
{
    TiffBlockBuffer buffer(size);
    std::memset(buffer.data(), value, size);
    return buffer;
}

} // namespace

TEST(FrameBlockCacheTest, KeepsTheMostRecentlyUsedBlocksWithinItsBound)
{
    // Each block costs its bytes and the bookkeeping of keeping it.
    constexpr uint64_t O = TiffBlockCache::BLOCK_OVERHEAD;
    TiffBlockCache cache(2 * (40 + O) + 20);
    cache.insert(1, 0, filled(40, 10));
    cache.insert(1, 1, filled(40, 11));
    ASSERT_NE(cache.find(1, 0), nullptr); // block 1 is now the least recently used
    cache.insert(2, 0, filled(40, 20));   // frame 2, block 0: another block than frame 1's
    EXPECT_EQ(cache.find(1, 1), nullptr);
    ASSERT_NE(cache.find(1, 0), nullptr);
    EXPECT_EQ(cache.find(1, 0)->data()[39], 10);
    EXPECT_EQ(cache.find(2, 0)->data()[0], 20);
    EXPECT_EQ(cache.bytes(), 80u + 2 * O);

    // A block kept again replaces the earlier one.
    cache.insert(2, 0, filled(30, 21));
    EXPECT_EQ(cache.find(2, 0)->data()[0], 21);
    EXPECT_EQ(cache.bytes(), 70u + 2 * O);

    EXPECT_TRUE(cache.fits(cache.capacity() - O));
    EXPECT_FALSE(cache.fits(cache.capacity() - O + 1));
    // A block handed out outlives its release by the cache.
    const TiffBlockCache::Block held = cache.find(1, 0);
    cache.forget(1);
    EXPECT_EQ(cache.find(1, 0), nullptr);
    EXPECT_EQ(held->data()[39], 10);
    EXPECT_EQ(cache.blockCount(), 1u);
    EXPECT_EQ(cache.bytes(), 30u + O);

    // A smaller bound drops the least recently used blocks down to it; a block above it is
    // handed back without being kept.
    cache.insert(3, 0, filled(30, 30));
    cache.setCapacity(40 + O);
    EXPECT_EQ(cache.find(2, 0), nullptr);
    EXPECT_EQ(cache.bytes(), 30u + O);
    EXPECT_EQ(cache.insert(3, 1, filled(50, 31))->data()[49], 31);
    EXPECT_EQ(cache.find(3, 1), nullptr);
    EXPECT_EQ(cache.bytes(), 30u + O);
}

// Two frames of one file read in turns, by regions across block edges, a region inside one block
// after another, and whole tiles: every read gives the frame's own samples.
TEST(FrameBlockCacheTest, RegionsOfFramesReadInTurnsGiveEachFramesSamples)
{
    struct Case {
        const char* name;
        int bits;
        uint16_t samplesPerPixel;
        uint16_t photometric;
        uint16_t planar;
        uint16_t compression;
        uint32_t tileSize; // 0: strips of 5 rows
    };
    const Case cases[] = {
        {"rgb lzw strips", 8, 3, PHOTOMETRIC_RGB, PLANARCONFIG_CONTIG, COMPRESSION_LZW, 0},
        {"rgb planar strips", 8, 3, PHOTOMETRIC_RGB, PLANARCONFIG_SEPARATE, COMPRESSION_NONE, 0},
        {"white-is-zero 1-bit strips", 1, 1, PHOTOMETRIC_MINISWHITE, PLANARCONFIG_CONTIG, COMPRESSION_CCITTFAX4, 0},
        {"grey 16-bit tiles", 16, 1, PHOTOMETRIC_MINISBLACK, PLANARCONFIG_CONTIG, COMPRESSION_ADOBE_DEFLATE, 16},
        {"rgb planar tiles", 8, 3, PHOTOMETRIC_RGB, PLANARCONFIG_SEPARATE, COMPRESSION_LZW, 16},
    };
    const dravel::RegionXu64 regions[] = {
        dravel::RegionXu64({3, 2}, {30, 11}),  dravel::RegionXu64({0, 4}, {41, 2}), dravel::RegionXu64({40, 0}, {1, 37}),
        dravel::RegionXu64({10, 6}, {3, 3}),   dravel::RegionXu64({12, 7}, {5, 2}), dravel::RegionXu64({16, 16}, {16, 16}),
        dravel::RegionXu64({0, 30}, {41, 7}),  dravel::RegionXu64({0, 0}, {41, 37}),
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        Layout layout;
        layout.bitsPerSample = static_cast<uint16_t>(c.bits);
        layout.photometric = c.photometric;
        layout.planar = c.planar;
        layout.compression = c.compression;
        layout.rowsPerStrip = 5;
        layout.tileWidth = c.tileSize;
        layout.tileLength = c.tileSize;
        Image first = patternImage(41, 37, c.samplesPerPixel, c.bits);
        Image second = first;
        for (uint64_t& sample : second.samples) sample = (c.bits == 1 ? 1 : 7) ^ sample;
        auto file = openFile(writeTiff(dir.file("frames.tif"), {{first, layout}, {second, layout}}));
        auto frames = std::vector{file.frame(0), file.frame(1)};
        std::vector<std::vector<uint8_t>> expected;
        for (const Image& image : {first, second}) {
            auto bytes = expectedBytes(image, c.bits, false);
            if (c.photometric == PHOTOMETRIC_MINISWHITE)
                for (uint8_t& b : bytes) b ^= 1;
            expected.push_back(bytes);
        }
        const uint64_t elementBytes = frames[0]->dataType().byteCount();
        for (const auto& region : regions)
            for (int f : {0, 1, 0}) {
                SCOPED_TRACE(testing::Message() << "frame " << f << " region " << region.origin()[0] << ","
                                                << region.origin()[1]);
                EXPECT_EQ(readRegion(*frames[f], region), crop(expected[f], 41, elementBytes, region));
            }
        if (c.tileSize != 0) {
            std::vector<uint8_t> tile(16 * 16 * elementBytes);
            for (int f : {1, 0}) {
                frames[f]->tilingInfo()->readTile(4, tile.data());
                EXPECT_EQ(tile, crop(expected[f], 41, elementBytes, dravel::RegionXu64({16, 16}, {16, 16})));
            }
        }
    }
}

// A region inside a block already decoded reads nothing more from the file, in strips and tiles.
TEST(FrameBlockCacheTest, RegionsInsideADecodedBlockReadNothingMore)
{
    for (uint32_t tileSize : {0u, 32u}) {
        SCOPED_TRACE(tileSize);
        TempDir dir;
        const Image image = patternImage(64, 64, 1, 8);
        Layout layout;
        layout.compression = COMPRESSION_LZW;
        layout.rowsPerStrip = 32;
        layout.tileWidth = tileSize;
        layout.tileLength = tileSize;
        const std::string path = writeTiff(dir.file("counted.tif"), image, layout);
        initLogger();
        auto stream = TestStream::fromBytes(tiff_test_files::readBytes(path));
        OpenedFile file{std::make_shared<TiffHandle>(stream, "r")};
        auto frame = file.frame();
        const auto expected = expectedBytes(image, 8, false);

        const dravel::RegionXu64 first({0, 0}, {8, 8});
        EXPECT_EQ(readRegion(*frame, first), crop(expected, 64, 1, first));
        const uint64_t reads = stream->m_reads;
        for (const auto& region : {dravel::RegionXu64({8, 0}, {8, 8}), dravel::RegionXu64({20, 24}, {8, 8})})
            EXPECT_EQ(readRegion(*frame, region), crop(expected, 64, 1, region));
        EXPECT_EQ(stream->m_reads, reads);
        // Released with its frame.
        frame.reset();
        EXPECT_EQ(TiffBlockCache::shared().blockCount(), 0u);
    }
}
