// The one block cache of the process: its bound over many open files, and files read on two threads at once.

#include "TiffBlockCache.h"
#include "frame_Fixtures.h"
#include "ome_Fixtures.h"

#include <dravel/Extensions.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

using namespace frame_test;

namespace {

std::string uuidOf(int plane)
{
    return fmt::format("urn:uuid:00000000-0000-4000-8000-{:012d}", plane);
}

// The OME-XML of one file of a data set of `planes` files, one 16-bit plane each, naming every file.
std::string dataSetDocument(int plane, int planes, uint32_t side)
{
    std::string tiffData;
    for (int z = 0; z < planes; ++z)
        tiffData += fmt::format(R"(<TiffData IFD="0" FirstZ="{0}" PlaneCount="1"><UUID FileName="plane{0}.ome.tif">{1}</UUID></TiffData>)",
                                z, uuidOf(z));
    return ome_test::omeDocument(
        fmt::format(R"(  <Image ID="Image:0"><Pixels ID="Pixels:0" DimensionOrder="XYZCT" Type="uint16" SizeX="{0}" SizeY="{0}" SizeZ="{1}" SizeC="1" SizeT="1">{2}</Pixels></Image>
)",
                    side, planes, tiffData),
        uuidOf(plane));
}

Image planeImage(uint32_t side, int plane)
{
    Image image = patternImage(side, side, 1, 16);
    for (uint64_t& sample : image.samples) sample ^= uint64_t(plane) * 0x0101;
    return image;
}

} // namespace

// A data set of one file per plane, read window by window through its view: the bytes kept stay
// within the bound of the whole process, and windows read again after their blocks went give the
// same samples.
TEST(FrameSharedCacheTest, WindowsThroughManyFilesStayWithinOneBound)
{
    constexpr int PLANES = 8;
    constexpr uint32_t SIDE = 64;
    // A window meets 4 strips of 64 x 8 16-bit samples (1 KiB each): 2 planes' worth of blocks.
    constexpr uint64_t BOUND = 9 * 1024;
    const CacheBound bound(BOUND);
    TempDir dir;
    std::vector<std::vector<uint8_t>> expected;
    for (int z = 0; z < PLANES; ++z) {
        Layout layout;
        layout.bitsPerSample = 16;
        layout.compression = COMPRESSION_ADOBE_DEFLATE;
        layout.rowsPerStrip = 8;
        const std::string document = dataSetDocument(z, PLANES, SIDE);
        layout.extraTags = [document](TIFF* tif) { TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, document.c_str()); };
        const Image image = planeImage(SIDE, z);
        writeTiff(dir.file(fmt::format("plane{}.ome.tif", z)), image, layout);
        expected.push_back(expectedBytes(image, 16, false));
    }
    initLogger();
    auto view = dravel::ImageViewProvider::toImage(ome_test::openPath(dir.file("plane0.ome.tif")));
    ASSERT_TRUE(view);
    ASSERT_EQ(view->shape(), (dravel::VectorXu64{SIDE, SIDE, PLANES}));

    const dravel::RegionXu64 windows[] = {dravel::RegionXu64({12, 10}, {24, 20}), dravel::RegionXu64({30, 20}, {20, 9})};
    // Forwards, then backwards: the second pass meets planes whose blocks went and planes that kept them.
    std::vector<int> order;
    for (int z = 0; z < PLANES; ++z) order.push_back(z);
    for (int z = PLANES - 1; z >= 0; --z) order.push_back(z);
    uint64_t peak = 0;
    for (const auto& window : windows)
        for (int z : order) {
            SCOPED_TRACE(testing::Message() << "plane " << z << " window " << window.origin()[0]);
            const dravel::RegionXu64 region({window.origin()[0], window.origin()[1], uint64_t(z)},
                                            {window.size()[0], window.size()[1], 1});
            EXPECT_EQ(readRegion(*view, region), crop(expected[z], SIDE, 2, window));
            EXPECT_LE(TiffBlockCache::shared().bytes(), BOUND);
            peak = std::max(peak, TiffBlockCache::shared().bytes());
        }
    // The bound was reached, not merely respected by keeping nothing.
    EXPECT_GT(peak, BOUND / 2);

    // Once the view is gone, nothing of its files stays kept.
    view.reset();
    EXPECT_EQ(TiffBlockCache::shared().bytes(), 0u);
    EXPECT_EQ(TiffBlockCache::shared().blockCount(), 0u);
}

// Two files opened and read at once on two threads, one view each, by windows that share their
// blocks with the next ones, through a bound small enough for each thread to evict the other's
// blocks: every window gives its file's samples.
TEST(FrameSharedCacheTest, TwoThreadsReadingTwoFilesGetTheirOwnSamples)
{
    constexpr uint32_t SIDE = 96;
    const CacheBound bound(16 * 1024);
    TempDir dir;
    struct File {
        std::string path;
        std::vector<uint8_t> expected;
        uint64_t mismatches = 0;
        std::string error;
    };
    std::vector<File> files(2);
    for (int f = 0; f < 2; ++f) {
        Layout layout;
        layout.bitsPerSample = 16;
        layout.compression = f == 0 ? COMPRESSION_LZW : COMPRESSION_ADOBE_DEFLATE;
        layout.rowsPerStrip = 8;
        layout.tileWidth = f == 0 ? 0 : 32;
        layout.tileLength = f == 0 ? 0 : 32;
        const Image image = planeImage(SIDE, f + 1);
        files[f].path = writeTiff(dir.file(fmt::format("file{}.tif", f)), image, layout);
        files[f].expected = expectedBytes(image, 16, false);
    }
    initLogger();

    const auto readFile = [](File& file) {
        try {
            auto view = dravel::ImageViewProvider::toImage(ome_test::openPath(file.path));
            if (!view) throw std::runtime_error("not an image view");
            for (int round = 0; round < 40; ++round)
                for (uint64_t y = 0; y + 20 <= SIDE; y += 7)
                    for (uint64_t x = (round * 5) % 13; x + 24 <= SIDE; x += 11) {
                        const dravel::RegionXu64 window({x, y}, {24, 20});
                        if (readRegion(*view, window) != crop(file.expected, SIDE, 2, window)) ++file.mismatches;
                    }
        } catch (const std::exception& error) {
            file.error = error.what();
        }
    };
    std::thread first(readFile, std::ref(files[0]));
    std::thread second(readFile, std::ref(files[1]));
    first.join();
    second.join();
    for (const File& file : files) {
        SCOPED_TRACE(file.path);
        EXPECT_EQ(file.error, "");
        EXPECT_EQ(file.mismatches, 0u);
    }
    EXPECT_EQ(TiffBlockCache::shared().bytes(), 0u);
}
