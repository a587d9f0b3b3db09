// Views written by the TIFF writer over a table of pixel types, compressions, layouts and file
// kinds, read back by our reader (pixels) and by tifffile (the fields).

#include "writer_Support.h"

#include <cmath>
#include <set>

namespace {

using namespace writer_test;
using dravel::DataTypeId;
using dravel::ImageInterpretation;

// One row of the pixel table: what the view holds, and the TIFF fields tifffile must report for
// it, as strings.
struct PixelCase {
    const char* name;
    dravel::DataType type;
    ImageInterpretation interpretation;
    bool alpha;
    // Fields as tifffile reads them.
    const char* photometric;
    const char* sampleFormat;
    const char* bits;
    const char* samplesPerPixel;
    const char* extraSamples;
};

// Photometric 1, 2 and 3 are TIFF's black-is-zero, RGB and palette. Sample format 1, 2 and 3 are
// unsigned, signed and floating point. Extra samples 2 marks unassociated alpha.
const PixelCase PIXEL_CASES[] = {
    {"u8", DataTypeId::UINT8, ImageInterpretation::GRAYSCALE, false, "1", "1", "8", "1", "-"},
    {"u16", DataTypeId::UINT16, ImageInterpretation::GRAYSCALE, false, "1", "1", "16", "1", "-"},
    {"i16", DataTypeId::INT16, ImageInterpretation::GRAYSCALE, false, "1", "2", "16", "1", "-"},
    {"f32", DataTypeId::FLOAT, ImageInterpretation::GRAYSCALE, false, "1", "3", "32", "1", "-"},
    {"rgb8", DataTypeId::VEC3_UINT8, ImageInterpretation::RGB, false, "2", "1", "8,8,8", "3", "-"},
    // The view does not say its alpha is associated: unassociated.
    {"rgba8", DataTypeId::VEC4_UINT8, ImageInterpretation::RGB, true, "2", "1", "8,8,8,8", "4", "2"},
    {"rgb16", DataTypeId::VEC3_UINT16, ImageInterpretation::RGB, false, "2", "1", "16,16,16", "3", "-"},
    {"bilevel", DataTypeId::UINT8, ImageInterpretation::BINARY, false, "1", "1", "1", "1", "-"},
    {"label", DataTypeId::UINT8, ImageInterpretation::LABEL, false, "3", "1", "8", "1", "-"},
};

// One file to write: its pixel case, compression, strips or tiles, classic or BigTIFF, and a path
// named after all four.
struct WriteCase {
    const PixelCase* pixels;
    std::string compression;
    bool tiled;
    bool bigTiff;
    std::string path;
};

// The 16-bit colours of the default label palette: entry 0 black, then eight colours repeating.
std::array<uint16_t, 3> labelColor(uint8_t value)
{
    static const std::array<std::array<uint16_t, 3>, 9> BASE = {{{0, 0, 0},
                                                                 {0, 32767, 65535},
                                                                 {0, 0, 65535},
                                                                 {65535, 0, 0},
                                                                 {0, 65535, 0},
                                                                 {65535, 65535, 0},
                                                                 {0, 65535, 65535},
                                                                 {65535, 32767, 0},
                                                                 {65535, 0, 65535}}};
    // Value 0 is black; values 1 to 8 use entries 1 to 8, and higher values cycle through them.
    // For example, 9 gives (9 - 1) % 8 + 1 = entry 1, and 10 gives entry 2.
    return BASE[value == 0 ? 0 : (value - 1) % 8 + 1];
}

FrameSpec specOf(const PixelCase& pixels)
{
    FrameSpec spec;
    spec.type = pixels.type;
    spec.interpretation = pixels.interpretation;
    spec.alpha = pixels.alpha;
    // A spacing of 0.5 and 0.25 cm becomes a resolution of 2 and 4 pixels per cm, which the
    // tifffile check expects.
    spec.spacing = {0.5, 0.25, 1.0};
    spec.unit = "cm";
    spec.pixels = patternBytes(spec.width * spec.height, spec.type);
    // Bilevel frames keep only each byte's low bit, so they hold 0 and 1, the values the reader
    // gives back.
    if (pixels.interpretation == ImageInterpretation::BINARY)
        for (auto& byte : spec.pixels)
            byte = byte & 1;
    return spec;
}

// What our reader gives back for the pixels written: the same bytes, except bilevel frames
// (0 or 1) and palette frames (their colours, 16 bits a component).
std::vector<uint8_t> expectedPixels(const PixelCase& pixels, const std::vector<uint8_t>& written)
{
    if (pixels.interpretation != ImageInterpretation::LABEL)
        return written;
    std::vector<uint8_t> colors;
    for (uint8_t value : written) {
        const auto color = labelColor(value);
        // Each colour becomes its three uint16_t components as they lie in memory, 6 bytes a
        // pixel, the layout of the VEC3_UINT16 pixels read back.
        const auto* bytes = reinterpret_cast<const uint8_t*>(color.data());
        colors.insert(colors.end(), bytes, bytes + sizeof(color));
    }
    return colors;
}

TEST(TiffWriterRoundTrip, EveryPixelTypeCompressionLayoutAndFileKindReadsBackExactly)
{
    TempDir dir;
    std::vector<WriteCase> cases;
    // 9 pixel cases x 3 compressions x 2 layouts x 2 file kinds make 108 files. All are written
    // and read by our reader first, then tifffile reads them in one batch.
    for (const PixelCase& pixels : PIXEL_CASES)
        for (const char* compression : {"none", "packbits", "lzw"})
            for (bool tiled : {false, true})
                for (bool bigTiff : {false, true})
                    cases.push_back({&pixels, compression, tiled, bigTiff,
                                     dir.file(fmt::format("{}-{}-{}-{}.tif", pixels.name, compression,
                                                          tiled ? "tiles" : "strips", bigTiff ? "big" : "classic"))});

    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.path);
        const FrameSpec spec = specOf(*c.pixels);
        sorvex::OptionMap writerOptions = options({{"compression", c.compression}, {"bigtiff", c.bigTiff ? "true" : "false"},
                                                   {"lutPolicy", "2"}});
        if (c.tiled)
            writerOptions.setIntArray("tileSize", {16, 16});
        writeFile(frameView(spec), c.path, writerOptions);

        const auto frames = readFrames(c.path);
        ASSERT_EQ(frames.size(), 1u);
        const auto& frame = frames[0];
        EXPECT_EQ(frame->shape(), (dravel::VectorXu64{spec.width, spec.height}));
        const bool isLabel = c.pixels->interpretation == ImageInterpretation::LABEL;
        // A palette frame reads back as 16-bit RGB colours, not as its 8-bit indices.
        EXPECT_EQ(frame->dataType(), isLabel ? dravel::DataType(DataTypeId::VEC3_UINT16) : spec.type);
        const auto& info = frame->properties()->imageInfo();
        EXPECT_EQ(info.interpretation(), isLabel ? ImageInterpretation::RGB : spec.interpretation);
        EXPECT_EQ(info.hasAlpha(), spec.alpha);
        EXPECT_EQ(pixelsOf(frame), expectedPixels(*c.pixels, spec.pixels));
        const auto& calibration = frame->properties()->calibration();
        EXPECT_NEAR(calibration.spacing()[0], 0.5, 1e-6);
        EXPECT_NEAR(calibration.spacing()[1], 0.25, 1e-6);
        EXPECT_EQ(calibration.unit(), "cm");
    }

    // Without tifffile the test is skipped here, after the pixel checks above have already run.
    if (!hasTifffile())
        GTEST_SKIP() << "python3 with tifffile is not installed: the fields were not checked independently";
    std::vector<std::string> paths;
    for (const WriteCase& c : cases)
        paths.push_back(c.path);
    const auto fields = tifffileFields(paths);
    // TIFF's compression codes for the three methods; JPEG's code 7 is checked in the next test.
    const std::map<std::string, std::string> compressionCodes = {{"none", "1"}, {"packbits", "32773"}, {"lzw", "5"}};
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.path);
        ASSERT_TRUE(fields.count(c.path + "#0")) << "tifffile did not read the file";
        auto f = fields.at(c.path + "#0");
        EXPECT_EQ(f["big"], c.bigTiff ? "1" : "0");
        EXPECT_EQ(f["photometric"], c.pixels->photometric);
        EXPECT_EQ(f["sampleformat"], c.pixels->sampleFormat);
        EXPECT_EQ(f["bits"], c.pixels->bits);
        EXPECT_EQ(f["spp"], c.pixels->samplesPerPixel);
        EXPECT_EQ(f["extrasamples"], c.pixels->extraSamples);
        EXPECT_EQ(f["compression"], compressionCodes.at(c.compression));
        // One strip holds the whole small image.
        EXPECT_EQ(f["layout"], c.tiled ? "tiles_16x16" : "strips_23");
        // Resolution is the inverse of the spacing, 1 / 0.5 = 2 and 1 / 0.25 = 4, with resolution
        // unit 3, centimetres.
        EXPECT_EQ(f["xres"], "2");
        EXPECT_EQ(f["yres"], "4");
        EXPECT_EQ(f["unit"], "3");
        EXPECT_EQ(f["subfiletype"], "-");
        EXPECT_EQ(f["page"], "-");
    }
}

// Peak signal-to-noise ratio of 8-bit samples, in dB.
double psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    // Expects b to be at least as long as a. Identical buffers give an mse of 0, reported as 99 dB
    // so they pass any lower threshold.
    double squares = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        squares += (double(a[i]) - double(b[i])) * (double(a[i]) - double(b[i]));
    const double mse = squares / double(a.size());
    // For example, an mse of 6.5 gives 10 x log10(65025 / 6.5), about 40 dB.
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

TEST(TiffWriterRoundTrip, JpegKeepsSmoothEightBitImagesCloseInStripsAndTiles)
{
    TempDir dir;
    for (const auto type : {DataTypeId::UINT8, DataTypeId::VEC3_UINT8})
        for (bool tiled : {false, true})
            for (bool bigTiff : {false, true}) {
                FrameSpec spec;
                spec.width = 96;
                spec.height = 80;
                spec.type = type;
                spec.interpretation = type == DataTypeId::UINT8 ? ImageInterpretation::GRAYSCALE : ImageInterpretation::RGB;
                const int components = dravel::DataType(type).elementCount();
                for (uint64_t y = 0; y < spec.height; ++y)
                    for (uint64_t x = 0; x < spec.width; ++x)
                        for (int c = 0; c < components; ++c)
                            spec.pixels.push_back(static_cast<uint8_t>(40 + x + y + 30 * c));
                const std::string path = dir.file(fmt::format("jpeg-{}-{}-{}.tif", components, tiled, bigTiff));
                SCOPED_TRACE(path);
                auto writerOptions = options({{"compression", "jpeg"}, {"bigtiff", bigTiff ? "true" : "false"}});
                if (tiled)
                    writerOptions.setIntArray("tileSize", {32, 16});
                writeFile(frameView(spec), path, writerOptions);

                const auto frames = readFrames(path);
                ASSERT_EQ(frames.size(), 1u);
                EXPECT_EQ(frames[0]->dataType(), spec.type);
                EXPECT_EQ(frames[0]->properties()->imageInfo().interpretation(), spec.interpretation);
                // 35 dB is the bar for a lossy but close result; exact equality is not expected.
                EXPECT_GE(psnr(pixelsOf(frames[0]), spec.pixels), 35.0);
                if (hasTifffile()) {
                    auto f = tifffileFields({path})[path + "#0"];
                    EXPECT_EQ(f["compression"], "7");
                    // Untiled, the 80-row frame fits in a single strip.
                    EXPECT_EQ(f["layout"], tiled ? "tiles_32x16" : "strips_80");
                }
            }
}

} // namespace
