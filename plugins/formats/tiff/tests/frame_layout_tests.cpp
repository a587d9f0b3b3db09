// Construction of a TIFF frame: the layout it accepts or refuses, the directory it selects,
// the hostile sizes it survives, and its tiling extension.

#include "frame_Fixtures.h"

#include "TiffTilingInfo.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace frame_test;

namespace {

// Sets a tag of directory 0 of an existing file with tiffset (libtiff refuses to write some of
// the values the tests need).
void tiffset(const std::string& path, int tag, const std::string& value)
{
    // The tag number and value are passed as text, and the path is quoted. Output is discarded, so
    // only the exit status is checked.
    const std::string command = "tiffset -s " + std::to_string(tag) + " " + value + " '" + path + "' >/dev/null 2>&1";
    // A non-zero status fails the test and prints the command that ran.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

} // namespace

TEST(FrameLayoutTest, LayoutTagsDecideShapeTypeAndReader)
{
    TempDir dir;
    // One sample with PlanarConfiguration 2 is chunky; no RowsPerStrip gives one strip.
    Layout single;
    single.planar = PLANARCONFIG_SEPARATE;
    // Twelve-bit samples are stored in a UINT16 data type, as checked below.
    single.bitsPerSample = 12;
    const Image image = patternImage(6, 5, 1, 12);
    auto file = openFile(writeTiff(dir.file("single.tif"), image, single));
    auto frame = file.frame();
    EXPECT_EQ(frame->shape(), dravel::VectorXu64({6, 5}));
    EXPECT_EQ(frame->dataType(), dravel::DataType(dravel::DataTypeId::UINT16));
    EXPECT_TRUE(frame->capabilities().has(dravel::ImageCapability::READ));
    EXPECT_EQ(readAll(*frame), expectedBytes(image, 12, false));
    // Asking for an extension the frame does not provide throws, with the index in the message.
    EXPECT_EQ(errorOf([&] { frame->extension(1); }), "Extension 1 not found");
    auto origin = frame->viewOrigin();
    ASSERT_TRUE(origin);
    EXPECT_EQ(origin->displayName(), "TiffPlugin frame Extractor");
    // DRIVE marks the data as coming from the file.
    EXPECT_EQ(origin->dataOrigin(), dravel::ViewDataOrigin::DRIVE);
}

TEST(FrameLayoutTest, RefusedLayouts)
{
    struct Case {
        const char* name;
        Image image;
        Layout layout;
        const char* message;
    };
    Layout complex;
    complex.bitsPerSample = 32;
    // Complex integer samples are refused whatever their depth.
    complex.sampleFormat = SAMPLEFORMAT_COMPLEXINT;
    // libtiff counts the tiles of every slice of a volume.
    Layout volumeTiles;
    volumeTiles.tileWidth = 16;
    volumeTiles.tileLength = 16;
    // With a depth of 2, libtiff counts 2 x 2 tiles for each of the two slices, 8 in all, not the
    // 4 that the 20 x 20 plane needs at 16 x 16.
    volumeTiles.extraTags = [](TIFF* tif) { TIFFSetField(tif, TIFFTAG_IMAGEDEPTH, 2); };
    Layout planarSubsampled;
    planarSubsampled.photometric = PHOTOMETRIC_YCBCR;
    // YCbCr stored as separate planes is refused.
    planarSubsampled.planar = PLANARCONFIG_SEPARATE;
    const std::vector<Case> cases = {
        {"complex", patternImage(4, 4, 1, 32), complex, "Unsupported sample format"},
        {"volume tiles", patternImage(20, 20, 1, 8), volumeTiles,
         "Not supported case: tile count is not relevant with tile size"},
        {"planar subsampled", patternImage(4, 4, 3, 8), planarSubsampled, "Subsampled planar data not supported"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own directory, so every file is written fresh.
        TempDir dir;
        auto file = openFile(writeTiff(dir.file("refused.tif"), c.image, c.layout));
        EXPECT_EQ(errorOf([&] { file.frame(); }), c.message);
    }
}

TEST(FrameLayoutTest, DepthsAndSampleCountsBeyondTheDataTypeAreRefused)
{
    TempDir dir;
    const std::string deep = writeTiff(dir.file("deep.tif"), patternImage(4, 4, 1, 8), Layout{});
    // A depth of 65 bits is one bit more than a 64-bit sample can hold.
    tiffset(deep, TIFFTAG_BITSPERSAMPLE, "65");
    auto deepFile = openFile(deep);
    EXPECT_EQ(errorOf([&] { deepFile.frame(); }), "Unsupported bits per sample: 65");

    // The image is 2 x 1 pixels of 300 samples each: 600 values, all equal to 7.
    Image wide{2, 1, 300, std::vector<uint64_t>(600, 7)};
    auto wideFile = openFile(writeTiff(dir.file("wide.tif"), wide, Layout{}));
    EXPECT_EQ(errorOf([&] { wideFile.frame(); }), "Unsupported samples per pixel: 300");
}

TEST(FrameLayoutTest, FrameIndicesSelectTheirOwnDirectoryAndNeverWrap)
{
    TempDir dir;
    const Image first = patternImage(5, 4, 1, 8);
    const Image second = patternImage(3, 2, 1, 16);
    Layout deep;
    deep.bitsPerSample = 16;
    // The two directories differ in size and depth, so reading from the wrong one would give
    // different bytes.
    auto file = openFile(writeTiff(dir.file("two.tif"), {{first, Layout{}}, {second, deep}}));
    auto frame0 = file.frame(0);
    auto frame1 = file.frame(1);
    // Reads alternate between the two directories of the shared handle.
    EXPECT_EQ(readAll(*frame0), expectedBytes(first, 8, false));
    EXPECT_EQ(readAll(*frame1), expectedBytes(second, 16, false));
    EXPECT_EQ(readAll(*frame0), expectedBytes(first, 8, false));

    // Index 2 is one past the last of the two directories.
    EXPECT_EQ(errorOf([&] { file.frame(2); }), "Impossible to open frame");
    // 2^32 and 2^32 + 1 would name directories 0 and 1 if cut to 32 bits; both must fail instead.
    EXPECT_EQ(errorOf([&] { file.frame(uint64_t(1) << 32); }), "Impossible to open frame");
    EXPECT_EQ(errorOf([&] { file.frame((uint64_t(1) << 32) + 1); }), "Impossible to open frame");
}

TEST(FrameHostileTest, HugeDeclaredSizesGiveErrorsNotCrashes)
{
    TempDir dir;
    // 2^31 x 2^20 one-bit pixels in one LZW strip of a few bytes.
    const std::string path = dir.file("huge.tif");
    tiff_test_files::Directory huge;
    huge.width = uint32_t(1) << 31;
    huge.length = uint32_t(1) << 20;
    huge.bitsPerSample = 1;
    huge.compression = COMPRESSION_LZW;
    // These strip bytes are written as given, not encoded by libtiff.
    huge.blocks = {{0x80, 0, 0x40, 0, 0, 0, 0, 0}};
    huge.blocksAreEncoded = true;
    tiff_test_files::writeTiff(path, {huge});
    // The file stays tiny; the huge size exists only in its tags.
    ASSERT_LT(std::filesystem::file_size(path), 400u);

    auto file = openFile(path);
    // Construction and a one-pixel read both run inside errorOf. Either may be the step that
    // throws; the test only needs a non-empty message.
    std::string message = errorOf([&] {
        auto frame = file.frame();
        std::vector<uint8_t> pixel(1);
        frame->read({0, 0}, pixel.data());
    });
    EXPECT_FALSE(message.empty());
}

namespace {

// Directory 0 is 100 x 100 in 64 x 64 tiles: a 2 x 2 grid whose right and bottom tiles are 36
// pixels wide or high. Directory 1 is a second directory to switch to.
struct TiledFile {
    TempDir dir;
    Image image = patternImage(100, 100, 1, 8);
    OpenedFile file;

    TiledFile()
    {
        Layout tiled;
        tiled.tileWidth = 64;
        tiled.tileLength = 64;
        Layout other;
        other.tileWidth = 16;
        other.tileLength = 16;
        file = openFile(writeTiff(dir.file("tiled.tif"), {{image, tiled}, {patternImage(40, 40, 1, 8), other}}));
    }
};

} // namespace

TEST(FrameTilingTest, GridRegionsAndWholeTiles)
{
    TiledFile tiled;
    auto frame = tiled.file.frame();
    auto tiling = frame->tilingInfo();
    ASSERT_TRUE(tiling);
    EXPECT_EQ(tiling->maxTileSize(), dravel::VectorXu64({64, 64}));
    // ceil(100 / 64) = 2 tiles on each axis, so there are 4 tiles.
    EXPECT_EQ(tiling->tileCount(), 4u);
    EXPECT_EQ(tiling->tilingGrid().shape(), dravel::VectorXu64({2, 2}));
    // Tile ids run along x first: (1, 0) is id 1 and (0, 1) is id 2.
    EXPECT_EQ(tiling->tilingGrid().at({1, 0}), 1u);
    EXPECT_EQ(tiling->tilingGrid().at({0, 1}), 2u);
    // Tile 1 starts at x = 64 and is 100 - 64 = 36 wide.
    EXPECT_EQ(tiling->tileRegion(1), dravel::RegionXu64({64, 0}, {36, 64}));
    EXPECT_EQ(tiling->tileRegion(3), dravel::RegionXu64({64, 64}, {36, 36}));
    // Id 4 is just past the last tile, and the message gives the valid range.
    EXPECT_EQ(errorOf([&] { tiling->tileRegion(4); }), "tileId is out of range[0,3]");

    // A tile read after another frame of the file was read still comes from this frame.
    auto other = tiled.file.frame(1);
    readAll(*other);
    // The buffer is filled with 0xCD; only the 36 x 36 part inside the image is compared.
    std::vector<uint8_t> tile(64 * 64, 0xCD);
    tiling->readTile(3, tile.data());
    const auto full = expectedBytes(tiled.image, 8, false);
    for (uint64_t y = 0; y < 36; ++y)
        for (uint64_t x = 0; x < 36; ++x) ASSERT_EQ(tile[y * 64 + x], full[(64 + y) * 100 + 64 + x]) << x << "," << y;

    EXPECT_FALSE(errorOf([&] { tiling->readTile(4, tile.data()); }).empty());
    // 2^32 + 1 would be tile 1 if cut to 32 bits, but it must fail instead.
    EXPECT_EQ(errorOf([&] { tiling->readTile((size_t(1) << 32) + 1, tile.data()); }), "Impossible to read tile");
}

TEST(FrameTilingTest, ExtensionKeptAfterItsFrameAnswersWithAnError)
{
    TiledFile tiled;
    auto frame = tiled.file.frame();
    auto tiling = frame->tilingInfo();
    // Only the extension is kept alive: readTile throws, while tileRegion still answers.
    frame.reset();
    std::vector<uint8_t> tile(64 * 64);
    EXPECT_EQ(errorOf([&] { tiling->readTile(0, tile.data()); }), "The frame of this tiling extension has been released");
    EXPECT_EQ(tiling->tileRegion(0), dravel::RegionXu64({0, 0}, {64, 64}));
}
