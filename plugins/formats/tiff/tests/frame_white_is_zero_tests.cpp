// WhiteIsZero frames: unsigned grey comes back inverted (0 is black) in whole reads, regions and
// tiles; signed and floating-point samples come back as stored, with one warning.

#include "extractor_LogCapture.h"
#include "frame_Fixtures.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

using namespace frame_test;

namespace {

// The image as the reader returns it: the grey sample of each pixel inverted, extra samples kept.
Image inverted(Image image, int bits)
{
    // The largest value `bits` bits can hold, e.g. 4095 for 12 bits; at 64 bits the shift would be
    // undefined, so all ones are taken directly.
    const uint64_t white = bits >= 64 ? ~uint64_t(0) : (uint64_t(1) << bits) - 1;
    // The index steps one whole pixel at a time, so only the first sample of each pixel (the grey)
    // is flipped: with 2 samples per pixel, indices 0, 2, 4… change and the alpha at 1, 3, 5…
    // stays. At 8 bits a stored 10 becomes 245.
    for (size_t i = 0; i < image.samples.size(); i += image.samplesPerPixel) image.samples[i] = white - image.samples[i];
    return image;
}

// One way of writing the same MinIsWhite pattern, which every read must give back inverted.
struct InvertCase {
    int bits;
    uint16_t samplesPerPixel; // 2: grey and alpha
    uint16_t planar;
    uint32_t tileSize; // 0: strips of 4 rows
};

} // namespace

TEST(FrameWhiteIsZeroTest, UnsignedGreyIsInvertedInReadsRegionsAndTiles)
{
    // Depths of 1, 4 and 12 bits pack samples that do not fill whole bytes; the last three cases
    // add a second sample, chunky and separate, in strips and tiles.
    const InvertCase cases[] = {
        {1, 1, PLANARCONFIG_CONTIG, 0},   {1, 1, PLANARCONFIG_CONTIG, 16},  {4, 1, PLANARCONFIG_CONTIG, 0},
        {4, 1, PLANARCONFIG_CONTIG, 16},  {8, 1, PLANARCONFIG_CONTIG, 0},   {8, 1, PLANARCONFIG_CONTIG, 16},
        {12, 1, PLANARCONFIG_CONTIG, 0},  {16, 1, PLANARCONFIG_CONTIG, 0},  {16, 1, PLANARCONFIG_CONTIG, 16},
        {8, 2, PLANARCONFIG_CONTIG, 0},   {16, 2, PLANARCONFIG_SEPARATE, 0}, {8, 2, PLANARCONFIG_SEPARATE, 16},
    };
    // The second sample is declared unassociated alpha, and the expected bytes keep it as stored.
    const uint16_t alpha[] = {EXTRASAMPLE_UNASSALPHA};
    for (const InvertCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits << " bits, " << c.samplesPerPixel << " samples, planar "
                                        << (c.planar == PLANARCONFIG_SEPARATE) << ", tiles " << c.tileSize);
        TempDir dir;
        const Image image = patternImage(37, 21, c.samplesPerPixel, c.bits);
        Layout layout;
        layout.bitsPerSample = static_cast<uint16_t>(c.bits);
        layout.photometric = PHOTOMETRIC_MINISWHITE;
        layout.planar = c.planar;
        layout.rowsPerStrip = 4;
        layout.tileWidth = c.tileSize;
        layout.tileLength = c.tileSize;
        // The lambda takes `alpha` by reference; the array lives for the whole test, so it
        // outlives every write.
        if (c.samplesPerPixel == 2) layout.extraTags = [&](TIFF* tif) { TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, alpha); };
        auto file = openFile(writeTiff(dir.file("white.tif"), image, layout));
        auto frame = file.frame();

        // Expected bytes come from the inverted copy, so a reader returning samples as stored
        // fails here.
        const auto expected = expectedBytes(inverted(image, c.bits), c.bits, false);
        // The element size the reader reports is the per-pixel stride that crop uses.
        const uint64_t elementBytes = frame->dataType().byteCount();
        EXPECT_EQ(frame->properties()->imageInfo().interpretation(),
                  c.bits == 1 ? dravel::ImageInterpretation::BINARY : dravel::ImageInterpretation::GRAYSCALE);
        EXPECT_EQ(readAll(*frame), expected);
        const dravel::RegionXu64 region({5, 3}, {20, 15});
        EXPECT_EQ(readRegion(*frame, region), crop(expected, 37, elementBytes, region));
        if (c.tileSize != 0) {
            // Filled with 0xCD so any byte the tile read leaves unwritten shows up as a mismatch.
            std::vector<uint8_t> tile(16 * 16 * elementBytes, 0xCD);
            // With 16-pixel tiles over a width of 37, tile 1 is the second tile of the top row:
            // columns 16 to 31, rows 0 to 15.
            frame->tilingInfo()->readTile(1, tile.data());
            EXPECT_EQ(tile, crop(expected, 37, elementBytes, dravel::RegionXu64({16, 0}, {16, 16})));
        }
    }
}

TEST(FrameWhiteIsZeroTest, SignedAndFloatingPointSamplesStayAsStoredWithOneWarning)
{
    struct Case {
        int bits;
        uint16_t sampleFormat;
    };
    for (const Case& c : {Case{8, SAMPLEFORMAT_INT}, Case{16, SAMPLEFORMAT_INT}, Case{32, SAMPLEFORMAT_IEEEFP}}) {
        SCOPED_TRACE(c.bits);
        TempDir dir;
        const Image image = patternImage(9, 7, 1, c.bits);
        Layout layout;
        layout.bitsPerSample = static_cast<uint16_t>(c.bits);
        layout.sampleFormat = c.sampleFormat;
        layout.photometric = PHOTOMETRIC_MINISWHITE;
        layout.rowsPerStrip = 3;
        auto file = openFile(writeTiff(dir.file("white-signed.tif"), image, layout));
        // The capture starts before the frame is built, so a warning given while building it is
        // counted too.
        LogCapture log(PluginLogger::logger());
        auto frame = file.frame();
        EXPECT_EQ(readAll(*frame), expectedBytes(image, c.bits, c.sampleFormat == SAMPLEFORMAT_INT));
        // A second whole read; the count below must still be 1, so the warning is not repeated on
        // each read.
        readAll(*frame);
        EXPECT_EQ(log.count("warning: WhiteIsZero samples of type " + frame->dataType().toString() +
                            " are returned as stored, not inverted"),
                  1);
    }
}

// An independent reader shows the corpus' white-is-zero files with the appearance we return:
// libtiff's RGBA decode is black exactly where our samples are 0.
TEST(FrameWhiteIsZeroTest, CorpusFilesLookAsLibtiffShowsThem)
{
    const std::filesystem::path corpus = SORVEX_CORPUS_DIR;
    for (const char* name : {"libtiff/images/miniswhite-1c-1b.tiff", "libtiff/images/testfax4.tiff"}) {
        SCOPED_TRACE(name);
        const std::filesystem::path path = corpus / name;
        // GTEST_SKIP returns from the whole test, so a missing first file also skips the second.
        if (!std::filesystem::exists(path)) GTEST_SKIP() << "corpus file not found: " << path;
        auto file = openFile(path.string());
        auto frame = file.frame();
        const auto ours = readAll(*frame);
        const auto width = static_cast<uint32_t>(frame->shape()[0]);
        const auto length = static_cast<uint32_t>(frame->shape()[1]);

        TIFF* tif = TIFFOpen(path.c_str(), "r");
        ASSERT_NE(tif, nullptr);
        std::vector<uint32_t> rgba(size_t(width) * length);
        // Decoding to top-left orientation lines the RGBA rows up with our row order.
        const int decoded = TIFFReadRGBAImageOriented(tif, width, length, rgba.data(), ORIENTATION_TOPLEFT, 0);
        TIFFClose(tif);
        ASSERT_EQ(decoded, 1);
        size_t differing = 0;
        // Only blackness is compared: a pixel differs when exactly one of libtiff's red channel
        // and our sample is 0. `ours` is indexed one byte per pixel, as `rgba` is.
        for (size_t i = 0; i < rgba.size(); ++i) differing += (TIFFGetR(rgba[i]) == 0) != (ours[i] == 0);
        EXPECT_EQ(differing, 0u);
    }
}
