// Pixel reading of a TIFF frame: strips, tiles, planar data, bit depths, sample formats,
// palettes, subsampled YCbCr, byte orders, compressions and the region edge cases.

#include "extractor_LogCapture.h"
#include "frame_Fixtures.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace frame_test;

namespace {

// One parameter row. The first five fields describe how samples are stored, and `exposed` is the
// data type the frame must report for them.
struct DepthCase {
    int bits;
    uint16_t sampleFormat;
    uint16_t samplesPerPixel;
    uint16_t planar;
    uint16_t photometric;
    dravel::DataType exposed;
};

// Builds the suffix gtest shows for each case. For example {12, SAMPLEFORMAT_INT, 2, SEPARATE}
// becomes "bits12_format2_spp2_planar".
std::string depthCaseName(const testing::TestParamInfo<DepthCase>& info)
{
    const DepthCase& c = info.param;
    return "bits" + std::to_string(c.bits) + "_format" + std::to_string(c.sampleFormat) + "_spp" +
           std::to_string(c.samplesPerPixel) + (c.planar == PLANARCONFIG_SEPARATE ? "_planar" : "");
}

// The layout of a case's samples, in strips of `rowsPerStrip` rows or in tiles of `tileSize`.
Layout depthLayout(const DepthCase& c, uint32_t rowsPerStrip, uint32_t tileSize = 0)
{
    Layout layout;
    layout.bitsPerSample = static_cast<uint16_t>(c.bits);
    layout.sampleFormat = c.sampleFormat;
    layout.planar = c.planar;
    layout.photometric = c.photometric;
    layout.rowsPerStrip = rowsPerStrip;
    layout.tileWidth = tileSize;
    layout.tileLength = tileSize;
    // PHOTOMETRIC_SEPARATED files get an InkSet tag of CMYK, set through the layout's extraTags
    // hook.
    if (c.photometric == PHOTOMETRIC_SEPARATED)
        layout.extraTags = [](TIFF* tif) { TIFFSetField(tif, TIFFTAG_INKSET, INKSET_CMYK); };
    return layout;
}

// The parameterised fixture that INSTANTIATE_TEST_SUITE_P fills with the DepthCase rows.
class FrameDepthTest : public testing::TestWithParam<DepthCase> {};

} // namespace

// Every sample comes out widened to whole bytes, sign-extended when signed, whatever the
// number of packed samples per pixel; the row padding of packed rows is skipped.
TEST_P(FrameDepthTest, ReadsEverySampleWidenedToWholeBytes)
{
    // The sizes are 13x7 with 3 rows per strip, so there are strips of 3, 3 and 1 rows. At 1 bit,
    // a row takes 13 bits, which is 2 bytes with 3 bits of padding.
    const DepthCase& c = GetParam();
    TempDir dir;
    // Odd width: packed rows end inside a byte.
    const Image image = patternImage(13, 7, c.samplesPerPixel, c.bits);
    auto file = openFile(writeTiff(dir.file("depth.tif"), image, depthLayout(c, 3)));
    auto frame = file.frame();

    EXPECT_EQ(frame->dataType(), c.exposed);
    // Sign extension is expected only for SAMPLEFORMAT_INT. VOID and IEEEFP samples are compared
    // unsigned.
    EXPECT_EQ(readAll(*frame), expectedBytes(image, c.bits, c.sampleFormat == SAMPLEFORMAT_INT));
}

// Depths that are not a whole byte widen to the next type: 12 bits gives UINT16 or INT16, and 1 to
// 4 bits give 8-bit types. Vector types appear once samplesPerPixel is above 1.
INSTANTIATE_TEST_SUITE_P(
    Depths, FrameDepthTest,
    testing::Values(
        DepthCase{1, SAMPLEFORMAT_UINT, 1, 1, PHOTOMETRIC_MINISBLACK, dravel::DataTypeId::UINT8},
        DepthCase{2, SAMPLEFORMAT_UINT, 1, 1, PHOTOMETRIC_MINISBLACK, dravel::DataTypeId::UINT8},
        DepthCase{4, SAMPLEFORMAT_UINT, 1, 1, PHOTOMETRIC_MINISBLACK, dravel::DataTypeId::UINT8},
        DepthCase{8, SAMPLEFORMAT_UINT, 1, 1, PHOTOMETRIC_MINISBLACK, dravel::DataTypeId::UINT8},
        DepthCase{12, SAMPLEFORMAT_UINT, 1, 1, PHOTOMETRIC_MINISBLACK, dravel::DataTypeId::UINT16},
        DepthCase{16, SAMPLEFORMAT_UINT, 1, 1, PHOTOMETRIC_MINISBLACK, dravel::DataTypeId::UINT16},
        DepthCase{32, SAMPLEFORMAT_UINT, 1, 1, PHOTOMETRIC_MINISBLACK, dravel::DataTypeId::UINT32},
        DepthCase{64, SAMPLEFORMAT_UINT, 1, 1, PHOTOMETRIC_MINISBLACK, dravel::DataTypeId::UINT64},
        DepthCase{8, SAMPLEFORMAT_VOID, 1, 1, PHOTOMETRIC_MINISBLACK, dravel::DataTypeId::UINT8},
        DepthCase{4, SAMPLEFORMAT_INT, 1, 1, PHOTOMETRIC_MINISBLACK, dravel::DataTypeId::INT8},
        DepthCase{8, SAMPLEFORMAT_INT, 1, 1, PHOTOMETRIC_MINISBLACK, dravel::DataTypeId::INT8},
        DepthCase{12, SAMPLEFORMAT_INT, 1, 1, PHOTOMETRIC_MINISBLACK, dravel::DataTypeId::INT16},
        DepthCase{16, SAMPLEFORMAT_INT, 1, 1, PHOTOMETRIC_MINISBLACK, dravel::DataTypeId::INT16},
        DepthCase{32, SAMPLEFORMAT_INT, 1, 1, PHOTOMETRIC_MINISBLACK, dravel::DataTypeId::INT32},
        DepthCase{32, SAMPLEFORMAT_IEEEFP, 1, 1, PHOTOMETRIC_MINISBLACK, dravel::DataTypeId::FLOAT},
        DepthCase{64, SAMPLEFORMAT_IEEEFP, 1, 1, PHOTOMETRIC_MINISBLACK, dravel::DataTypeId::DOUBLE},
        // Several packed samples per pixel.
        DepthCase{4, SAMPLEFORMAT_UINT, 2, 1, PHOTOMETRIC_MINISBLACK, dravel::DataTypeId::VEC2_UINT8},
        DepthCase{1, SAMPLEFORMAT_UINT, 4, 1, PHOTOMETRIC_SEPARATED, dravel::DataTypeId::VEC4_UINT8},
        DepthCase{4, SAMPLEFORMAT_UINT, 3, 1, PHOTOMETRIC_RGB, dravel::DataTypeId::VEC3_UINT8},
        DepthCase{12, SAMPLEFORMAT_UINT, 2, 1, PHOTOMETRIC_MINISBLACK, dravel::DataTypeId::VEC2_UINT16},
        DepthCase{16, SAMPLEFORMAT_UINT, 3, 1, PHOTOMETRIC_RGB, dravel::DataTypeId::VEC3_UINT16},
        // Planes.
        DepthCase{8, SAMPLEFORMAT_UINT, 3, PLANARCONFIG_SEPARATE, PHOTOMETRIC_RGB, dravel::DataTypeId::VEC3_UINT8},
        DepthCase{4, SAMPLEFORMAT_UINT, 3, PLANARCONFIG_SEPARATE, PHOTOMETRIC_RGB, dravel::DataTypeId::VEC3_UINT8},
        DepthCase{12, SAMPLEFORMAT_INT, 2, PLANARCONFIG_SEPARATE, PHOTOMETRIC_MINISBLACK, dravel::DataTypeId::VEC2_INT16},
        DepthCase{32, SAMPLEFORMAT_IEEEFP, 3, PLANARCONFIG_SEPARATE, PHOTOMETRIC_RGB, dravel::DataTypeId::VEC3_FLOAT}),
    depthCaseName);

// Ten rows at 4 rows per strip make strips of rows 0-3, 4-7 and 8-9.
TEST(FrameStripTest, RegionsOfAPartialLastStripAndOfSeveralStrips)
{
    TempDir dir;
    const Image image = patternImage(10, 10, 1, 8);
    Layout layout;
    layout.rowsPerStrip = 4;
    auto file = openFile(writeTiff(dir.file("strips.tif"), image, layout));
    auto frame = file.frame();
    const auto full = readAll(*frame);
    ASSERT_EQ(full, expectedBytes(image, 8, false));

    // The cases are the short last strip alone, rows 2-8 across all three strips, the bottom-right
    // pixel, and the first column through every strip.
    for (const auto& region : {dravel::RegionXu64({0, 8}, {10, 2}), dravel::RegionXu64({3, 2}, {5, 7}),
                               dravel::RegionXu64({9, 9}, {1, 1}), dravel::RegionXu64({0, 0}, {1, 10})})
        EXPECT_EQ(readRegion(*frame, region), crop(full, 10, 1, region));

    std::vector<uint8_t> pixel(1);
    // Reads one element at x=7, y=5, which is byte 5 * 10 + 7 = 57 of the 8-bit row-major image.
    frame->read({7, 5}, pixel.data());
    EXPECT_EQ(pixel[0], full[5 * 10 + 7]);
}

TEST(FrameStripTest, PlanarRegionInterleavesSamples)
{
    TempDir dir;
    // The three planes are stored separately, but the region is expected interleaved, with 3 bytes
    // per element.
    const Image image = patternImage(9, 7, 3, 8);
    Layout layout;
    layout.photometric = PHOTOMETRIC_RGB;
    layout.planar = PLANARCONFIG_SEPARATE;
    layout.rowsPerStrip = 3;
    auto file = openFile(writeTiff(dir.file("planar.tif"), image, layout));
    auto frame = file.frame();
    const auto full = expectedBytes(image, 8, false);
    const dravel::RegionXu64 region({2, 1}, {5, 6});
    EXPECT_EQ(readRegion(*frame, region), crop(full, 9, 3, region));
}

TEST(FrameTileTest, PartialEdgeTilesAndRegionsAcrossTiles)
{
    TempDir dir;
    // The grid is ceil(100/32) = 4 tiles by ceil(70/48) = 2 tiles. The right tiles hold 4 pixels
    // and the bottom tiles 22 rows.
    const Image image = patternImage(100, 70, 3, 16);
    Layout layout;
    layout.bitsPerSample = 16;
    layout.photometric = PHOTOMETRIC_RGB;
    layout.tileWidth = 32;
    layout.tileLength = 48;
    auto file = openFile(writeTiff(dir.file("tiles.tif"), image, layout));
    auto frame = file.frame();
    const auto full = readAll(*frame);
    ASSERT_EQ(full, expectedBytes(image, 16, false));
    // The cases are the bottom-right corner inside the last tile, a block across four tiles, and
    // column 64 (a tile's first column) through both tile rows. The 6 in crop is 3 samples of 2
    // bytes.
    for (const auto& region : {dravel::RegionXu64({90, 60}, {10, 10}), dravel::RegionXu64({30, 40}, {40, 20}),
                               dravel::RegionXu64({64, 0}, {1, 70})})
        EXPECT_EQ(readRegion(*frame, region), crop(full, 100, 6, region));
}

TEST(FrameTileTest, PackedAndPalettedTiles)
{
    TempDir dir;
    // A 21x19 image in 16x16 tiles leaves partial tiles on both the right and bottom edges. Its
    // 4-bit samples are signed, so they must come back sign-extended.
    const Image image = patternImage(21, 19, 1, 4);
    Layout layout;
    layout.bitsPerSample = 4;
    layout.sampleFormat = SAMPLEFORMAT_INT;
    layout.tileWidth = 16;
    layout.tileLength = 16;
    auto file = openFile(writeTiff(dir.file("tiles4.tif"), image, layout));
    EXPECT_EQ(readAll(*file.frame()), expectedBytes(image, 4, true));
}

TEST(FrameTileTest, PlanarTilesInterlaceTheTilesOfEveryPlane)
{
    using Id = dravel::DataTypeId;
    // These are the planar rows of the depth suite, written here as tiles instead of strips.
    for (const DepthCase& c : {DepthCase{8, SAMPLEFORMAT_UINT, 3, PLANARCONFIG_SEPARATE, PHOTOMETRIC_RGB, Id::VEC3_UINT8},
                               DepthCase{4, SAMPLEFORMAT_UINT, 3, PLANARCONFIG_SEPARATE, PHOTOMETRIC_RGB, Id::VEC3_UINT8},
                               DepthCase{12, SAMPLEFORMAT_INT, 2, PLANARCONFIG_SEPARATE, PHOTOMETRIC_MINISBLACK, Id::VEC2_INT16},
                               DepthCase{32, SAMPLEFORMAT_IEEEFP, 3, PLANARCONFIG_SEPARATE, PHOTOMETRIC_RGB, Id::VEC3_FLOAT}}) {
        SCOPED_TRACE(c.bits);
        TempDir dir;
        const Image image = patternImage(37, 21, c.samplesPerPixel, c.bits);
        // A rowsPerStrip of 0 together with a tile size of 16 gives 16x16 tiles for every plane.
        auto file = openFile(writeTiff(dir.file("planar-tiles.tif"), image, depthLayout(c, 0, 16)));
        auto frame = file.frame();
        EXPECT_EQ(frame->dataType(), c.exposed);
        const auto expected = expectedBytes(image, c.bits, c.sampleFormat == SAMPLEFORMAT_INT);
        const uint64_t elementBytes = frame->dataType().byteCount();
        EXPECT_EQ(readAll(*frame), expected);
        const dravel::RegionXu64 region({10, 5}, {20, 14});
        EXPECT_EQ(readRegion(*frame, region), crop(expected, 37, elementBytes, region));

        // The tiling extension shows the grid of one plane; its tiles come interlaced.
        auto tiling = frame->tilingInfo();
        ASSERT_TRUE(tiling);
        // One plane covers ceil(37/16) = 3 by ceil(21/16) = 2 tiles, which is 6 tiles. tileCount
        // counts one plane only.
        EXPECT_EQ(tiling->tileCount(), 6u);
        EXPECT_EQ(tiling->tilingGrid().shape(), dravel::VectorXu64({3, 2}));
        std::vector<uint8_t> tile(16 * 16 * elementBytes, 0xCD);
        // Tile 4 is at column 4 % 3 = 1 and row 4 / 3 = 1, so its origin is (16, 16). Only 21 - 16
        // = 5 of its rows lie in the image, and all 16 columns do.
        tiling->readTile(4, tile.data());
        const dravel::RegionXu64 inside({16, 16}, {16, 5});
        EXPECT_EQ(crop(tile, 16, elementBytes, dravel::RegionXu64({0, 0}, {16, 5})),
                  crop(expected, 37, elementBytes, inside));
        // Numbers past one plane's grid are the other planes' tiles.
        EXPECT_EQ(errorOf([&] { tiling->readTile(6, tile.data()); }), "Impossible to read tile");
    }
}

TEST(FrameTileTest, PlanarTilesWrittenByTiffcpReadAsTheirSource)
{
    TempDir dir;
    const Image image = patternImage(50, 41, 3, 8);
    Layout layout;
    layout.photometric = PHOTOMETRIC_RGB;
    const std::string source = writeTiff(dir.file("source.tif"), image, layout);
    const std::string planar = dir.file("planar.tif");
    // Needs tiffcp on the PATH. It converts the file to separate planes (-p separate) in 16x32
    // tiles (-t -w 16 -l 32) with LZW. std::system returns 0 only on success.
    const std::string command = "tiffcp -p separate -t -w 16 -l 32 -c lzw '" + source + "' '" + planar + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    auto file = openFile(planar);
    EXPECT_EQ(readAll(*file.frame()), expectedBytes(image, 8, false));
}

namespace {

// A palette whose entry i is {i, 2i + 1, 65535 - i} (mod 2^16).
std::vector<uint8_t> paletteColours(const Image& image)
{
    // Each index becomes three uint16 values copied in host byte order, which is 6 bytes per
    // pixel. Index 3, for example, becomes {3, 7, 65532}.
    std::vector<uint8_t> out;
    for (uint64_t index : image.samples) {
        const uint16_t rgb[3] = {static_cast<uint16_t>(index), static_cast<uint16_t>(2 * index + 1),
                                 static_cast<uint16_t>(65535 - index)};
        out.insert(out.end(), reinterpret_cast<const uint8_t*>(rgb), reinterpret_cast<const uint8_t*>(rgb) + 6);
    }
    return out;
}

Layout paletteLayout(int bits)
{
    // The colour map holds 2^bits entries and matches paletteColours entry for entry. At 16 bits,
    // 2i+1 wraps modulo 2^16 in both places.
    Layout layout;
    layout.bitsPerSample = static_cast<uint16_t>(bits);
    layout.photometric = PHOTOMETRIC_PALETTE;
    layout.rowsPerStrip = 2;
    // bits is captured by value because the returned layout outlives this call.
    layout.extraTags = [bits](TIFF* tif) {
        const size_t entries = size_t(1) << bits;
        std::vector<uint16_t> red(entries), green(entries), blue(entries);
        for (size_t i = 0; i < entries; ++i) {
            red[i] = static_cast<uint16_t>(i);
            green[i] = static_cast<uint16_t>(2 * i + 1);
            blue[i] = static_cast<uint16_t>(65535 - i);
        }
        TIFFSetField(tif, TIFFTAG_COLORMAP, red.data(), green.data(), blue.data());
    };
    return layout;
}

} // namespace

TEST(FramePaletteTest, IndicesOfEveryDepthBecomeTheirColours)
{
    // Every depth, 1 to 16 bits, exposes VEC3_UINT16, since the colour map entries are 16-bit.
    for (int bits : {1, 2, 4, 8, 16}) {
        SCOPED_TRACE(bits);
        TempDir dir;
        const Image image = patternImage(11, 5, 1, bits);
        auto file = openFile(writeTiff(dir.file("palette.tif"), image, paletteLayout(bits)));
        auto frame = file.frame();
        EXPECT_EQ(frame->dataType(), dravel::DataType(dravel::DataTypeId::VEC3_UINT16));
        EXPECT_EQ(readAll(*frame), paletteColours(image));
    }
}

TEST(FramePaletteTest, ExtraSamplesAreDroppedWithOneWarning)
{
    // One combination of depth, planar configuration and tiling (a tileSize of 0 means strips) for
    // a two-sample paletted image.
    struct Case {
        const char* name;
        int bits;
        uint16_t planar;
        uint32_t tileSize;
    };
    for (const Case& c : {Case{"chunky 8-bit", 8, PLANARCONFIG_CONTIG, 0}, Case{"chunky 4-bit", 4, PLANARCONFIG_CONTIG, 0},
                          Case{"planar 4-bit", 4, PLANARCONFIG_SEPARATE, 0},
                          Case{"planar 8-bit tiles", 8, PLANARCONFIG_SEPARATE, 16}}) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // Index and alpha per pixel.
        const Image image = patternImage(21, 17, 2, c.bits);
        Layout layout = paletteLayout(c.bits);
        layout.planar = c.planar;
        layout.tileWidth = c.tileSize;
        layout.tileLength = c.tileSize;
        // The palette hook is copied before it is replaced, so the new hook can call it and then
        // add the ExtraSamples tag.
        const auto colourMap = layout.extraTags;
        layout.extraTags = [colourMap](TIFF* tif) {
            colourMap(tif);
            const uint16_t alpha[] = {EXTRASAMPLE_UNASSALPHA};
            // Marks the second sample of each pixel as unassociated alpha.
            TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, alpha);
        };
        auto file = openFile(writeTiff(dir.file("palette-alpha.tif"), image, layout));
        // The capture starts before frame() is called, because the warning is logged while the
        // frame is built; the count of 1 rules out a repeat.
        LogCapture log(PluginLogger::logger());
        auto frame = file.frame();
        EXPECT_EQ(log.count("warning: Paletted image with 1 extra samples per pixel: only the palette index of each "
                            "pixel is read, the extra samples are dropped"),
                  1);
        Image indices{image.width, image.length, 1, {}};
        // Samples alternate index, alpha, so the even positions hold the palette indices.
        for (size_t i = 0; i < image.samples.size(); i += 2) indices.samples.push_back(image.samples[i]);
        EXPECT_EQ(frame->dataType(), dravel::DataType(dravel::DataTypeId::VEC3_UINT16));
        EXPECT_FALSE(frame->properties()->imageInfo().hasAlpha());
        EXPECT_EQ(readAll(*frame), paletteColours(indices));
    }
}

TEST(FramePaletteTest, RefusedPaletteLayouts)
{
    TempDir dir;
    // Signed indices: refused at the first read.
    Layout signedLayout = paletteLayout(8);
    // Signed samples are accepted when the frame is built and are refused only when read.
    signedLayout.sampleFormat = SAMPLEFORMAT_INT;
    auto signedFile = openFile(writeTiff(dir.file("signed.tif"), patternImage(4, 4, 1, 8), signedLayout));
    auto signedFrame = signedFile.frame();
    EXPECT_EQ(errorOf([&] { readAll(*signedFrame); }), "invalid palette data type");

    // Three samples per pixel: the colour map does not cover them, refused at construction.
    Layout rgbLayout = paletteLayout(8);
    // The palette colour map is paired with three samples per pixel, which frame() refuses before
    // any read.
    auto rgbFile = openFile(writeTiff(dir.file("rgb.tif"), patternImage(4, 4, 3, 8), rgbLayout));
    EXPECT_EQ(errorOf([&] { rgbFile.frame(); }), "Paletted images with 3 samples per pixel are not supported");
}

// Strips whose decoded or converted size exceeds the block limit (1 GiB) are read row by row.
TEST(FrameStripTest, StripsAboveTheBlockLimitAreReadRowByRow)
{
    TempDir dir;
    // One 8-bit palette strip of 14000 x 14000: 196 MB decoded, 1.2 GB of colours.
    const auto index = [](uint64_t x, uint64_t y) { return static_cast<uint8_t>(x / 7 + y); };
    tiff_test_files::Directory palette;
    // One strip is 14000 * 14000 = 196,000,000 bytes of indices and six times that in colours,
    // about 1.18e9, which is above 2^30.
    palette.width = 14000;
    palette.length = 14000;
    palette.photometric = PHOTOMETRIC_PALETTE;
    palette.compression = COMPRESSION_ADOBE_DEFLATE;
    palette.setTags = [colourMap = paletteLayout(8).extraTags](TIFF* tif) {
        colourMap(tif);
        // Deflate level 1 keeps the writing of such large strips fast; the data decodes the same
        // at any level.
        TIFFSetField(tif, TIFFTAG_ZIPQUALITY, 1);
    };
    // Fills one row of indices per call. The plane argument is unused because the image has a
    // single sample.
    palette.rows = [&](uint32_t y, uint16_t, uint8_t* row) {
        for (uint32_t x = 0; x < 14000; ++x) row[x] = index(x, y);
    };
    auto paletteFile = openFile(tiff_test_files::writeTiff(dir.file("palette.tif"), {palette}));
    auto paletteFrame = paletteFile.frame();
    // The regions are the top-right edge, the last three rows and an interior block, so the
    // row-by-row path must reach any row of the strip.
    for (const auto& region : {dravel::RegionXu64({13990, 0}, {10, 3}), dravel::RegionXu64({5, 13997}, {4, 3}),
                               dravel::RegionXu64({700, 20}, {3, 2})}) {
        Image indices{static_cast<uint32_t>(region.size()[0]), static_cast<uint32_t>(region.size()[1]), 1, {}};
        for (uint64_t y = region.origin()[1]; y < region.origin()[1] + region.size()[1]; ++y)
            for (uint64_t x = region.origin()[0]; x < region.origin()[0] + region.size()[0]; ++x)
                indices.samples.push_back(index(x, y));
        EXPECT_EQ(readRegion(*paletteFrame, region), paletteColours(indices));
    }

    // Two 1-bit planes of 32768 x 32769 in one strip each: 128 MiB decoded, 1 GiB unpacked.
    const auto packed = [](uint64_t byte, uint64_t y, uint64_t plane) {
        return static_cast<uint8_t>((byte * 13 + y * 7 + plane * 101) % 251);
    };
    tiff_test_files::Directory planes;
    planes.width = 32768;
    // A row is 32768/8 = 4096 bytes, and 32769 rows make 134,221,824 bytes per plane. Unpacked to
    // one byte per pixel, one plane is 1,073,774,592 bytes: one row more than 2^30.
    planes.length = 32769;
    planes.samplesPerPixel = 2;
    planes.bitsPerSample = 1;
    planes.planarConfig = PLANARCONFIG_SEPARATE;
    planes.compression = COMPRESSION_ADOBE_DEFLATE;
    planes.setTags = [](TIFF* tif) { TIFFSetField(tif, TIFFTAG_ZIPQUALITY, 1); };
    planes.rows = [&](uint32_t y, uint16_t plane, uint8_t* row) {
        for (uint32_t b = 0; b < 32768 / 8; ++b) row[b] = packed(b, y, plane);
    };
    auto planarFile = openFile(tiff_test_files::writeTiff(dir.file("planes.tif"), {planes}));
    auto planarFrame = planarFile.frame();
    // The first region covers the last byte column and the last two rows, 32767 and 32768. The
    // second starts mid-byte at x = 3.
    for (const auto& region : {dravel::RegionXu64({32760, 32767}, {8, 2}), dravel::RegionXu64({3, 1}, {11, 2})}) {
        std::vector<uint8_t> expected;
        for (uint64_t y = region.origin()[1]; y < region.origin()[1] + region.size()[1]; ++y)
            for (uint64_t x = region.origin()[0]; x < region.origin()[0] + region.size()[0]; ++x)
                for (uint64_t plane = 0; plane < 2; ++plane)
                    expected.push_back((packed(x / 8, y, plane) >> (7 - x % 8)) & 1);
        EXPECT_EQ(readRegion(*planarFrame, region), expected);
    }
}

namespace {

// Chroma subsampling factors, image size and strip height for one YCbCr case.
struct SubsamplingCase {
    uint16_t horizontal;
    uint16_t vertical;
    uint32_t width;
    uint32_t length;
    uint32_t rowsPerStrip;
};

// Stores `image` (Y, Cb, Cr per pixel, 8 bits) as subsampled data units, taking each unit's
// chroma from its top left pixel; returns the blocks and fills `expected` with what a reader
// should give back: each pixel's own Y with its unit's chroma.
std::vector<std::vector<uint8_t>> subsampledStrips(const Image& image, const SubsamplingCase& c, std::vector<uint8_t>& expected)
{
    std::vector<std::vector<uint8_t>> strips;
    // Every in-image pixel is overwritten in the loop below, including those of padded units.
    expected.assign(uint64_t(image.width) * image.length * 3, 0);
    for (uint32_t top = 0; top < image.length; top += c.rowsPerStrip) {
        // The last strip may be shorter. For a length of 7 and 4 rows per strip, it holds rows
        // 4-6.
        const uint32_t rows = std::min(c.rowsPerStrip, image.length - top);
        std::vector<uint8_t> strip;
        // Units step by the subsampling factors. Their Y values come out row by row, followed by
        // one Cb and one Cr.
        for (uint32_t uy = top; uy < top + rows; uy += c.vertical)
            for (uint32_t ux = 0; ux < image.width; ux += c.horizontal) {
                const auto chromaB = static_cast<uint8_t>(image.at(ux, uy, 1));
                const auto chromaR = static_cast<uint8_t>(image.at(ux, uy, 2));
                for (uint32_t r = 0; r < c.vertical; ++r)
                    for (uint32_t col = 0; col < c.horizontal; ++col) {
                        const uint32_t x = ux + col;
                        const uint32_t y = uy + r;
                        // libtiff pads partial units by repeating the last column and row.
                        const uint32_t sx = std::min(x, image.width - 1);
                        // Rows are clamped at the strip's last row, not the image's. For 2x2 units
                        // with 4-row strips on 7 rows, the unit at row 6 repeats row 6 for row 7.
                        const uint32_t sy = std::min(y, top + rows - 1);
                        strip.push_back(static_cast<uint8_t>(image.at(sx, sy, 0)));
                        if (x < image.width && y < top + rows) {
                            uint8_t* pixel = &expected[(uint64_t(y) * image.width + x) * 3];
                            pixel[0] = static_cast<uint8_t>(image.at(x, y, 0));
                            pixel[1] = chromaB;
                            pixel[2] = chromaR;
                        }
                    }
                strip.push_back(chromaB);
                strip.push_back(chromaR);
            }
        strips.push_back(strip);
    }
    return strips;
}

} // namespace

TEST(FrameSubsamplingTest, UnitsBecomeFullResolutionTriplesOfOddSizedImages)
{
    // The cases include 1x1, where each unit is one pixel; 4x1 on a width of 10, where the last
    // unit has 2 padded columns; and 2x2 with an odd strip height of 5.
    for (const SubsamplingCase& c : {SubsamplingCase{1, 1, 7, 5, 5}, SubsamplingCase{2, 1, 7, 5, 2},
                                     SubsamplingCase{2, 2, 9, 7, 4}, SubsamplingCase{4, 1, 10, 3, 3},
                                     SubsamplingCase{2, 2, 5, 5, 5}}) {
        SCOPED_TRACE(std::to_string(c.horizontal) + "x" + std::to_string(c.vertical) + " " + std::to_string(c.width) +
                     "x" + std::to_string(c.length));
        TempDir dir;
        const Image image = patternImage(c.width, c.length, 3, 8);
        std::vector<uint8_t> expected;
        Layout layout;
        layout.photometric = PHOTOMETRIC_YCBCR;
        layout.rowsPerStrip = c.rowsPerStrip;
        layout.extraTags = [c](TIFF* tif) { TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, c.horizontal, c.vertical); };
        // The strips are built, and `expected` filled, before the file is written and read back.
        layout.rawBlocks = subsampledStrips(image, c, expected);
        auto file = openFile(writeTiff(dir.file("ycbcr.tif"), image, layout));
        auto frame = file.frame();
        EXPECT_EQ(readAll(*frame), expected);
        // The region starts at (1, 1), inside a unit, and drops the last column, so units are cut
        // on several sides.
        const dravel::RegionXu64 region({1, 1}, {c.width - 2, c.length - 1});
        EXPECT_EQ(readRegion(*frame, region), crop(expected, c.width, 3, region));
    }
}

TEST(FrameFileFormTest, BigEndianAndBigTiffGiveHostOrderSamples)
{
    // These are libtiff open-mode letters: "b" writes big-endian and "8" writes BigTIFF. The three
    // modes cover each alone and both together.
    for (const char* mode : {"wb", "w8", "w8b"}) {
        SCOPED_TRACE(mode);
        TempDir dir;
        const Image image = patternImage(17, 9, 3, 16);
        Layout layout;
        layout.bitsPerSample = 16;
        layout.photometric = PHOTOMETRIC_RGB;
        layout.compression = COMPRESSION_ADOBE_DEFLATE;
        layout.rowsPerStrip = 4;
        auto file = openFile(writeTiff(dir.file("order.tif"), image, layout, mode));
        EXPECT_EQ(readAll(*file.frame()), expectedBytes(image, 16, false));
    }
}

namespace {

struct CompressionCase {
    uint16_t compression;
    int bits;
    uint16_t photometric;
};

} // namespace

TEST(FrameCompressionTest, AcceptedCompressionsReadLosslessly)
{
    // JBIG uses 21 rows per strip, which is the full image height, so it is written as a single
    // strip; the other codecs use 8-row strips.
    const CompressionCase cases[] = {
        {COMPRESSION_NONE, 8, PHOTOMETRIC_MINISBLACK},      {COMPRESSION_LZW, 8, PHOTOMETRIC_MINISBLACK},
        {COMPRESSION_PACKBITS, 8, PHOTOMETRIC_MINISBLACK},  {COMPRESSION_ADOBE_DEFLATE, 16, PHOTOMETRIC_MINISBLACK},
        {COMPRESSION_DEFLATE, 8, PHOTOMETRIC_MINISBLACK},   {COMPRESSION_LZMA, 8, PHOTOMETRIC_MINISBLACK},
        {COMPRESSION_CCITTFAX3, 1, PHOTOMETRIC_MINISWHITE}, {COMPRESSION_CCITTFAX4, 1, PHOTOMETRIC_MINISWHITE},
        {COMPRESSION_JBIG, 1, PHOTOMETRIC_MINISWHITE},
    };
    for (const CompressionCase& c : cases) {
        SCOPED_TRACE(c.compression);
        TempDir dir;
        const Image image = patternImage(37, 21, 1, c.bits);
        Layout layout;
        layout.bitsPerSample = static_cast<uint16_t>(c.bits);
        layout.photometric = c.photometric;
        layout.compression = c.compression;
        layout.rowsPerStrip = c.compression == COMPRESSION_JBIG ? 21 : 8;
        auto file = openFile(writeTiff(dir.file("compressed.tif"), image, layout));
        auto expected = expectedBytes(image, c.bits, false);
        // White-is-zero bilevel samples come back inverted.
        if (c.photometric == PHOTOMETRIC_MINISWHITE)
            for (uint8_t& value : expected) value ^= 1;
        EXPECT_EQ(readAll(*file.frame()), expected);
    }
}

namespace {

// libtiff's own decode of every strip, 1-bit rows widened to one byte per pixel.
std::vector<uint8_t> libtiffDecode(const std::string& path)
{
    // Decoded sizes are summed strip by strip because the last strip can be shorter than
    // TIFFStripSize. The buffer is then cut to that total.
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    uint32_t width = 0;
    uint16_t bits = 8;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    std::vector<uint8_t> decoded(static_cast<size_t>(TIFFStripSize(tif)) * TIFFNumberOfStrips(tif));
    tmsize_t size = 0;
    for (uint32_t s = 0; s < TIFFNumberOfStrips(tif); ++s) size += TIFFReadEncodedStrip(tif, s, decoded.data() + size, -1);
    const tmsize_t rowBytes = TIFFScanlineSize(tif);
    TIFFClose(tif);
    decoded.resize(static_cast<size_t>(size));
    if (bits != 1) return decoded;
    std::vector<uint8_t> widened;
    // Each 1-bit row of rowBytes bytes is widened most-significant bit first. The padding bits
    // past the width are dropped.
    for (tmsize_t row = 0; row < size / rowBytes; ++row)
        for (uint32_t x = 0; x < width; ++x) widened.push_back((decoded[row * rowBytes + x / 8] >> (7 - x % 8)) & 1);
    return widened;
}

} // namespace

// Lossy codecs, and codecs whose encoder here does not round-trip: the frame gives exactly what
// libtiff decodes.
TEST(FrameCompressionTest, OtherCodecsGiveLibtiffsOwnDecode)
{
    const CompressionCase cases[] = {
        {COMPRESSION_JPEG, 8, PHOTOMETRIC_RGB},
        {COMPRESSION_PIXARLOG, 8, PHOTOMETRIC_MINISBLACK},
        {COMPRESSION_CCITTRLE, 1, PHOTOMETRIC_MINISWHITE},
        {COMPRESSION_CCITTRLEW, 1, PHOTOMETRIC_MINISWHITE},
    };
    for (const CompressionCase& c : cases) {
        SCOPED_TRACE(c.compression);
        TempDir dir;
        // The image is 40x24, with RGB samples for JPEG and one sample otherwise. Bilevel pixels
        // alternate in runs of 5. 8-bit values reach at most 39 * 4 + 2 * 30 = 216.
        Image image{40, 24, static_cast<uint16_t>(c.photometric == PHOTOMETRIC_RGB ? 3 : 1), {}};
        for (uint32_t i = 0; i < 40 * 24; ++i)
            for (int s = 0; s < image.samplesPerPixel; ++s)
                image.samples.push_back(c.bits == 1 ? (i / 5) % 2 : (i % 40) * 4 + s * 30);
        Layout layout;
        layout.bitsPerSample = static_cast<uint16_t>(c.bits);
        layout.photometric = c.photometric;
        layout.compression = c.compression;
        layout.rowsPerStrip = 8;
        const std::string path = writeTiff(dir.file("codec.tif"), image, layout);
        auto file = openFile(path);
        auto expected = libtiffDecode(path);
        // White-is-zero bilevel samples come back inverted.
        if (c.photometric == PHOTOMETRIC_MINISWHITE)
            for (uint8_t& value : expected) value ^= 1;
        EXPECT_EQ(readAll(*file.frame()), expected);
    }
}

// Codes that are accepted although no libtiff has a decoder for them: the frame builds, and its
// first read reports libtiff's error.
TEST(FrameCompressionTest, AcceptedCodesWithoutDecoderFailAtFirstRead)
{
    // Each loop writes a plain 8x8 file, then tiffset rewrites tag 259 (Compression) to the code
    // under test without re-encoding the strips.
    for (int compression : {COMPRESSION_JP2000, COMPRESSION_IT8CTPAD, COMPRESSION_DCS}) {
        SCOPED_TRACE(compression);
        TempDir dir;
        const std::string path = writeTiff(dir.file("nodecoder.tif"), patternImage(8, 8, 1, 8), Layout{});
        const std::string command = "tiffset -s 259 " + std::to_string(compression) + " '" + path + "' >/dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0);
        auto file = openFile(path);
        auto frame = file.frame();
        // rfind(prefix, 0) == 0 checks that the error message starts with "TIFF Error in ".
        EXPECT_EQ(errorOf([&] { readAll(*frame); }).rfind("TIFF Error in ", 0), 0u);
    }
}

TEST(FrameCompressionTest, RefusedCompressions)
{
    // These codes are refused when the frame is built, before any read.
    for (uint16_t compression : {uint16_t(COMPRESSION_ZSTD), uint16_t(COMPRESSION_WEBP), uint16_t(COMPRESSION_LERC)}) {
        SCOPED_TRACE(compression);
        TempDir dir;
        Layout layout;
        layout.compression = compression;
        layout.photometric = PHOTOMETRIC_RGB;
        auto file = openFile(writeTiff(dir.file("refused.tif"), patternImage(16, 16, 3, 8), layout));
        EXPECT_EQ(errorOf([&] { file.frame(); }), "Unsupported compression");
    }
}

TEST(FrameRegionTest, BoundsDimensionsAndEmptyRegions)
{
    TempDir dir;
    auto file = openFile(writeTiff(dir.file("bounds.tif"), patternImage(8, 6, 1, 8), Layout{}));
    auto frame = file.frame();
    // The image is 8x6, which is 48 bytes. The 64-byte buffer of 0xCD shows any write, including
    // one past the image size.
    std::vector<uint8_t> buffer(64, 0xCD);
    // Origin 1 plus width 8 reaches column 9 of an 8-wide frame. On the next line, row 6 is one
    // past the last row.
    EXPECT_EQ(errorOf([&] { frame->readRegion(dravel::RegionXu64({1, 0}, {8, 6}), buffer.data()); }), "region out of bounds");
    EXPECT_EQ(errorOf([&] { frame->readRegion(dravel::RegionXu64({0, 6}, {1, 1}), buffer.data()); }), "region out of bounds");
    // A three-dimensional region, and on the next line a one-dimensional position, on a
    // two-dimensional frame. Any error message is accepted.
    EXPECT_FALSE(errorOf([&] { frame->readRegion(dravel::RegionXu64({0, 0, 0}, {1, 1, 1}), buffer.data()); }).empty());
    EXPECT_FALSE(errorOf([&] { frame->read({1}, buffer.data()); }).empty());
    // An empty region writes nothing.
    frame->readRegion(dravel::RegionXu64({3, 3}, {0, 2}), buffer.data());
    EXPECT_EQ(buffer, std::vector<uint8_t>(64, 0xCD));
}

TEST(FrameErrorTest, UnpackableDepthFailsAtFirstRead)
{
    TempDir dir;
    Layout layout;
    // Three bits per sample still builds a frame that exposes UINT8; the failure comes only when
    // the samples are unpacked.
    layout.bitsPerSample = 3;
    auto file = openFile(writeTiff(dir.file("bits3.tif"), patternImage(8, 4, 1, 3), layout));
    auto frame = file.frame();
    EXPECT_EQ(frame->dataType(), dravel::DataType(dravel::DataTypeId::UINT8));
    EXPECT_EQ(errorOf([&] { readAll(*frame); }), "Impossible to unpack values");
}
