// JPEG-compressed YCbCr frames: libjpeg converts them to RGB, and every pixel equals libtiff's
// own RGBA decode of the same directory, in strips and tiles, whole, in regions and per tile.

#include "frame_Fixtures.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

using namespace frame_test;

namespace {

// Odd sizes: partial last strips and edge tiles, chroma units cut by the image edge.
constexpr uint32_t WIDTH = 101;
constexpr uint32_t LENGTH = 75;

// libtiff's RGBA decode of directory `directory`, as top-down RGB bytes. A handle of its own:
// the RGBA reader switches the handle it reads to libjpeg's RGB mode.
std::vector<uint8_t> rgbaReference(const std::string& path, tdir_t directory = 0)
{
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    require(tif != nullptr && TIFFSetDirectory(tif, directory) == 1, "reference open");
    uint32_t width = 0;
    uint32_t length = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &length);
    std::vector<uint32_t> rgba(uint64_t(width) * length);
    const int decoded = TIFFReadRGBAImageOriented(tif, width, length, rgba.data(), ORIENTATION_TOPLEFT, 0);
    TIFFClose(tif);
    require(decoded == 1, "reference decode");
    std::vector<uint8_t> rgb;
    for (uint32_t pixel : rgba) {
        rgb.push_back(static_cast<uint8_t>(TIFFGetR(pixel)));
        rgb.push_back(static_cast<uint8_t>(TIFFGetG(pixel)));
        rgb.push_back(static_cast<uint8_t>(TIFFGetB(pixel)));
    }
    return rgb;
}

// The uncompressed RGB source that tiffcp compresses.
std::string rgbSource(const TempDir& dir, uint32_t seed = 0)
{
    Image image = patternImage(WIDTH, LENGTH, 3, 8);
    for (uint64_t& sample : image.samples) sample = (sample + seed) & 0xFF;
    Layout layout;
    layout.photometric = PHOTOMETRIC_RGB;
    return writeTiff(dir.file("rgb" + std::to_string(seed) + ".tif"), image, layout);
}

std::string tiffcp(const std::string& options, const std::vector<std::string>& inputs, const std::string& output)
{
    std::string command = "tiffcp " + options;
    for (const std::string& input : inputs) command += " '" + input + "'";
    command += " '" + output + "' >/dev/null 2>&1";
    require(std::system(command.c_str()) == 0, "tiffcp");
    return output;
}

// A JPEG YCbCr directory written by libtiff itself, for subsamplings that tiffcp does not make.
Layout jpegYCbCrLayout(uint16_t horizontal, uint16_t vertical, uint32_t rowsPerStrip, uint32_t tileSize)
{
    Layout layout;
    layout.photometric = PHOTOMETRIC_YCBCR;
    layout.compression = COMPRESSION_JPEG;
    layout.rowsPerStrip = rowsPerStrip;
    layout.tileWidth = tileSize;
    layout.tileLength = tileSize;
    layout.extraTags = [horizontal, vertical](TIFF* tif) {
        TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, horizontal, vertical);
        // The samples given to the encoder are RGB; libjpeg makes the YCbCr units.
        TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    };
    return layout;
}

// Whole frame, regions across block boundaries and at the lower right corner, single pixels.
void expectFrameMatches(StandardTiffFrameExtractor& frame, const std::vector<uint8_t>& reference)
{
    EXPECT_EQ(frame.dataType(), dravel::DataType(dravel::DataTypeId::VEC3_UINT8));
    EXPECT_EQ(frame.properties()->imageInfo().interpretation(), dravel::ImageInterpretation::RGB);
    EXPECT_EQ(readAll(frame), reference);
    for (const dravel::RegionXu64& region :
         {dravel::RegionXu64({3, 14}, {60, 21}), dravel::RegionXu64({30, 31}, {5, 2}),
          dravel::RegionXu64({90, 60}, {11, 15}), dravel::RegionXu64({100, 74}, {1, 1})}) {
        SCOPED_TRACE(region.origin()[0]);
        EXPECT_EQ(readRegion(frame, region), crop(reference, WIDTH, 3, region));
    }
    std::vector<uint8_t> pixel(3);
    frame.read({41, 33}, pixel.data());
    EXPECT_EQ(pixel, crop(reference, WIDTH, 3, dravel::RegionXu64({41, 33}, {1, 1})));
}

// Every tile read on its own: the part inside the image equals the reference.
void expectTilesMatch(StandardTiffFrameExtractor& frame, const std::vector<uint8_t>& reference, uint64_t tileSize)
{
    const uint64_t across = (WIDTH + tileSize - 1) / tileSize;
    const uint64_t down = (LENGTH + tileSize - 1) / tileSize;
    std::vector<uint8_t> tile(tileSize * tileSize * 3);
    for (uint64_t index = 0; index < across * down; ++index) {
        SCOPED_TRACE(index);
        frame.readTile(index, tile.data());
        const uint64_t x0 = index % across * tileSize;
        const uint64_t y0 = index / across * tileSize;
        const dravel::RegionXu64 inside({x0, y0}, {std::min(tileSize, WIDTH - x0), std::min(tileSize, LENGTH - y0)});
        EXPECT_EQ(crop(tile, tileSize, 3, dravel::RegionXu64({0, 0}, inside.size())), crop(reference, WIDTH, 3, inside));
    }
}

} // namespace

TEST(FrameJpegTest, SubsampledStripsAndTilesFromTiffcpGiveLibtiffsRgb)
{
    struct Case {
        const char* options;
        uint64_t tileSize; // 0: strips
    };
    for (const Case& c : {Case{"-c jpeg -r 16", 0}, Case{"-c jpeg -t -w 32 -l 32", 32}}) {
        SCOPED_TRACE(c.options);
        TempDir dir;
        const std::string path = tiffcp(c.options, {rgbSource(dir)}, dir.file("jpeg.tif"));
        const std::vector<uint8_t> reference = rgbaReference(path);
        auto file = openFile(path);
        auto frame = file.frame();
        expectFrameMatches(*frame, reference);
        if (c.tileSize != 0) expectTilesMatch(*frame, reference, c.tileSize);
    }
}

// Other subsamplings, and directories read in turn: libtiff forgets the colour mode each time
// it reads a directory again, so each frame sets it again when it selects its directory.
TEST(FrameJpegTest, FramesOfOneFileKeepTheirRgbModeWhenReadInTurn)
{
    TempDir dir;
    const Image image = patternImage(WIDTH, LENGTH, 3, 8);
    const std::string path =
        writeTiff(dir.file("jpegs.tif"), {{image, jpegYCbCrLayout(2, 2, 16, 0)}, {image, jpegYCbCrLayout(2, 1, 0, 32)},
                                          {image, jpegYCbCrLayout(4, 1, 8, 0)}, {image, jpegYCbCrLayout(1, 1, 0, 16)}});
    auto file = openFile(path);
    std::vector<std::shared_ptr<StandardTiffFrameExtractor>> frames;
    for (uint64_t index = 0; index < 4; ++index) frames.push_back(file.frame(index));
    for (int round = 0; round < 2; ++round)
        for (uint64_t index = 0; index < frames.size(); ++index) {
            SCOPED_TRACE("directory " + std::to_string(index) + ", round " + std::to_string(round));
            expectFrameMatches(*frames[index], rgbaReference(path, static_cast<tdir_t>(index)));
        }
    expectTilesMatch(*frames[1], rgbaReference(path, 1), 32);
    expectTilesMatch(*frames[3], rgbaReference(path, 3), 16);
}
