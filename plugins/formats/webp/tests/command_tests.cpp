// The host command `sorvex` with the plug-ins of this build: WebP files described and converted.
#include "WebPTestSupport.h"

#include <tiffio.h>

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>

using namespace webptest;

namespace {

// One 40 x 30 size serves the TIFF fields, the fixtures and the "Shape: 40 x 30" line the info
// test expects.
constexpr int WIDTH = 40, HEIGHT = 30;

struct CommandRun {
    int status = -1;
    std::string output;
};

// Runs the command with the build's plug-in folder; stdout and stderr together.
CommandRun sorvex(const TempDir& dir, const std::string& arguments)
{
    // The output goes to a file in the test's folder, so each run overwrites the previous one's
    // text.
    const std::string outputFile = dir.file("command.txt");
    // Only the command and plug-in paths are quoted here; `arguments` is pasted as is, so callers
    // quote their own file paths.
    const std::string command = std::string("'") + SORVEX_COMMAND_PATH + "' --plugins '" + SORVEX_PLUGIN_FOLDER + "' " +
                                arguments + " >'" + outputFile + "' 2>&1";
    CommandRun run;
    const int status = std::system(command.c_str());
    // std::system returns a wait status: the exit code is kept only for a normal exit, and a
    // signal gives -1, the same value as an unset status.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    const Bytes text = readFile(outputFile);
    run.output.assign(text.begin(), text.end());
    return run;
}

void writeRgbTiff(const std::string& path, const Bytes& rgb)
{
    // ASSERT_NE in a void helper returns from the helper only, so the test goes on and fails
    // later, when no file is there.
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tiff, nullptr);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, WIDTH);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, HEIGHT);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // All 30 rows go into a single contiguous strip of 40 * 30 * 3 = 3600 bytes.
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, HEIGHT);
    TIFFWriteEncodedStrip(tiff, 0, const_cast<uint8_t*>(rgb.data()), tmsize_t(rgb.size()));
    TIFFClose(tiff);
}

// An unopenable file gives an empty result, so the comparison that follows fails instead of
// reading past the end.
Bytes readRgbTiff(const std::string& path)
{
    Bytes rgb;
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    if (!tiff) return rgb;
    uint32_t width = 0, height = 0;
    uint16_t samples = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    rgb.resize(std::size_t(width) * height * samples);
    for (uint32_t row = 0; row < height; ++row) TIFFReadScanline(tiff, rgb.data() + std::size_t(row) * width * samples, row);
    TIFFClose(tiff);
    return rgb;
}

} // namespace

TEST(WebPCommand, DescribesWebPFilesAndWritesThem)
{
    TempDir dir;
    const Bytes rgb = gradient(WIDTH, HEIGHT);
    writeRgbTiff(dir.file("x.tif"), rgb);
    // ICC and XMP payloads with no EXIF one, so info should name the ICCP and XMP chunks.
    writeFile(dir.file("x.webp"), withChunks(encodeWebP(pattern(WIDTH, HEIGHT, 4), WIDTH, HEIGHT, 4), "icc", "", "<x/>"));

    CommandRun run = sorvex(dir, "info '" + dir.file("x.webp") + "'");
    EXPECT_EQ(run.status, 0) << run.output;
    for (const char* line : {"Reader: WebPPlugin 2.2.0 (format WEBP)", "Shape: 40 x 30", "Data type: VEC4_UINT8",
                             "Origin: DRIVE (WebPPlugin Extractor)", "ICCP", "XMP"})
        EXPECT_NE(run.output.find(line), std::string::npos) << line << " in\n" << run.output;

    run = sorvex(dir, "convert '" + dir.file("x.tif") + "' '" + dir.file("y.webp") + "' lossless=0 quality=80");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("format WEBP"), std::string::npos) << run.output;
    const auto decoded = dwebpDecode(dir.file("y.webp"), dir.file("y.pam"));
    ASSERT_TRUE(decoded);
    // Dropping the alpha makes the decoded bytes line up one to one with the TIFF's RGB samples.
    const Bytes lossy = toRgb(decoded->rgba);
    double squared = 0;
    for (std::size_t i = 0; i < rgb.size(); ++i) squared += (double(rgb[i]) - lossy[i]) * (double(rgb[i]) - lossy[i]);
    // PSNR is 10 log10(255² · N / sum of squared errors); if every sample were off by 5, the mean
    // squared error is 25 and the PSNR 10 log10(65025 / 25) ≈ 34.2 dB, which passes.
    EXPECT_GT(10 * std::log10(255.0 * 255.0 * double(rgb.size()) / squared), 30.0);
}

TEST(WebPCommand, ConvertsWebPToTiff)
{
    TempDir dir;
    writeFile(dir.file("y.webp"), encodeWebP(gradient(WIDTH, HEIGHT), WIDTH, HEIGHT, 3, 80.0f));
    const auto decoded = dwebpDecode(dir.file("y.webp"), dir.file("y.pam"));
    ASSERT_TRUE(decoded);
    const CommandRun run = sorvex(dir, "convert '" + dir.file("y.webp") + "' '" + dir.file("z.tif") + "'");
    // The host's message is matched as text, so a build without a TIFF writer skips the test
    // instead of failing it.
    if (run.output.find("no plug-in writes files with extension 'tif'") != std::string::npos)
        GTEST_SKIP() << "the TIFF plug-in of this build has no writer yet: WebP to TIFF is not tried";
    ASSERT_EQ(run.status, 0) << run.output;
    // The host's TIFF has to match dwebp's -nofancy decoding of the same file byte for byte.
    EXPECT_EQ(readRgbTiff(dir.file("z.tif")), toRgb(decoded->rgba));
}

TEST(WebPCommand, FilesWithAnExifChunkConvertToTiff)
{
    // The reader tells only that the chunk is there: the "EXIF" node has nothing to write.
    TempDir dir;
    const Bytes rgb = pattern(WIDTH, HEIGHT, 3);
    // The chunk holds plain text, not real EXIF data.
    writeFile(dir.file("exif.webp"), withChunks(encodeWebP(rgb, WIDTH, HEIGHT, 3), "", "Exif payload", ""));
    std::vector<std::string> sources = {dir.file("exif.webp")};
    // The corpus file is optional: when it is missing, a note is printed and only the generated
    // file is checked.
    const std::string flower = corpusDir() + "/pillow/flower.webp";
    if (std::filesystem::exists(flower))
        sources.push_back(flower);
    else
        std::cout << "corpus file " << flower << " not found: only the generated file is converted\n";
    for (const std::string& source : sources) {
        SCOPED_TRACE(source);
        // Every source is written to the same target, which each conversion overwrites.
        const std::string target = dir.file("exif.tif");
        const CommandRun run = sorvex(dir, "convert '" + source + "' '" + target + "'");
        ASSERT_EQ(run.status, 0) << run.output;
        const auto decoded = dwebpDecode(source, dir.file("exif.pam"));
        ASSERT_TRUE(decoded);
        EXPECT_EQ(readRgbTiff(target), toRgb(decoded->rgba));
    }
}
