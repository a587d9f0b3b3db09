// SubSamplingDecoder against data units as libtiff stores and reads them: files no one here
// wrote, and odd-sized blocks whose last units libtiff pads.
// (JPEG strips are not used: libtiff 4.5 lays out raw-mode JPEG output with a stride of half
// a unit row for 2 x 2 subsampling, so TIFFReadEncodedStrip does not yield whole data units.)
#include "SubSamplingDecoder.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <unistd.h>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

struct TiffCloser {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

struct StripLayout {
    uint32_t width = 0, height = 0, rowsPerStrip = 0;
    uint16_t h = 0, v = 0;
};

StripLayout readLayout(TIFF* tiff)
{
    StripLayout layout;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &layout.width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &layout.height);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &layout.rowsPerStrip);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_YCBCRSUBSAMPLING, &layout.h, &layout.v);
    layout.rowsPerStrip = std::min(layout.rowsPerStrip, layout.height);
    return layout;
}

// Decodes every strip of a YCbCr file as the TIFF reader does (a strip-sized source and a
// block of the strip's full size) and hands each image row of (Y, Cb, Cr) triples to `check`.
template <typename Check>
void forEachDecodedRow(TIFF* tiff, const StripLayout& layout, Check check)
{
    const tmsize_t stripSize = TIFFStripSize(tiff);
    std::vector<uint8_t> strip(static_cast<std::size_t>(stripSize));
    std::vector<uint8_t> decoded(std::size_t{layout.width} * layout.rowsPerStrip * 3);
    for (uint32_t s = 0; s < TIFFNumberOfStrips(tiff); ++s) {
        ASSERT_GE(TIFFReadEncodedStrip(tiff, s, strip.data(), stripSize), 0);
        std::fill(decoded.begin(), decoded.end(), 0xEE);
        SubSamplingDecoder::decode(strip.data(), strip.size(), decoded.data(), decoded.size(), dravel::DataTypeId::VEC3_UINT8,
                                   dravel::Vector2u64{layout.width, layout.rowsPerStrip},
                                   dravel::Vector2u16{layout.h, layout.v});
        for (uint32_t r = 0; r < layout.rowsPerStrip && s * layout.rowsPerStrip + r < layout.height; ++r) {
            check(s * layout.rowsPerStrip + r, decoded.data() + std::size_t{r} * layout.width * 3);
        }
    }
}

// libtiff's own RGBA reading replicates each unit's chroma over its pixels for non-JPEG
// YCbCr; converting our rearranged samples with libtiff's converter must give the same pixels.
void expectSameAsLibtiffRgba(const std::filesystem::path& path)
{
    TiffPtr tiff(TIFFOpen(path.c_str(), "r"));
    ASSERT_TRUE(tiff) << path;
    const StripLayout layout = readLayout(tiff.get());

    std::vector<uint32_t> rgba(std::size_t{layout.width} * layout.height);
    ASSERT_EQ(TIFFReadRGBAImageOriented(tiff.get(), layout.width, layout.height, rgba.data(), ORIENTATION_TOPLEFT, 0), 1);

    float* coefficients = nullptr;
    float* referenceBlackWhite = nullptr;
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_YCBCRCOEFFICIENTS, &coefficients);
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_REFERENCEBLACKWHITE, &referenceBlackWhite);
    // TIFFYCbCrToRGBInit needs room for its lookup tables behind the structure.
    const std::size_t tableSize = sizeof(TIFFYCbCrToRGB) + 4 * 256 * sizeof(int32_t) + 3 * 256 * sizeof(int32_t) + 4096;
    std::vector<uint64_t> tableStorage(tableSize / sizeof(uint64_t) + 1);
    auto* converter = reinterpret_cast<TIFFYCbCrToRGB*>(tableStorage.data());
    ASSERT_EQ(TIFFYCbCrToRGBInit(converter, coefficients, referenceBlackWhite), 0);

    std::size_t mismatches = 0;
    forEachDecodedRow(tiff.get(), layout, [&](uint32_t y, const uint8_t* row) {
        for (uint32_t x = 0; x < layout.width; ++x) {
            uint32_t r = 0, g = 0, b = 0;
            TIFFYCbCrtoRGB(converter, row[3 * x], row[3 * x + 1], row[3 * x + 2], &r, &g, &b);
            const uint32_t expected = rgba[std::size_t{y} * layout.width + x];
            if (r != TIFFGetR(expected) || g != TIFFGetG(expected) || b != TIFFGetB(expected)) ++mismatches;
        }
    });
    EXPECT_EQ(mismatches, 0u) << path;
}

TEST(SubSamplingLibtiffTest, CorpusFilesMatchLibtiffsOwnReading)
{
    const std::filesystem::path corpus = SORVEX_CORPUS_DIR;
    const std::vector<std::filesystem::path> files = {
        corpus / "libtiffpic" / "ycbcr-cat.tif", // 2 x 2, LZW, last strip of 5 rows
        corpus / "libtiffpic" / "dscf0013.tif",  // 2 x 1, uncompressed, 15 rows per strip
    };
    for (const auto& file : files) {
        if (!std::filesystem::exists(file)) GTEST_SKIP() << "corpus file absent: " << file;
        SCOPED_TRACE(file.string());
        expectSameAsLibtiffRgba(file);
    }
}

// Odd-sized subsampled strips written through libtiff with its own strip size, whose padded
// last units libtiff's RGBA reading interprets on its own terms.
TEST(SubSamplingLibtiffTest, OddSizedBlocksMatchLibtiffsOwnReading)
{
    const auto dir = std::filesystem::temp_directory_path() / ("sorvex-subsampling-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const uint32_t width = 37, height = 21, rowsPerStrip = 8; // the last strip has 5 rows
    const std::vector<std::pair<uint16_t, uint16_t>> factors = {{2, 2}, {2, 1}, {1, 2}, {4, 1}, {4, 2}, {4, 4}};

    uint32_t seed = 12345;
    for (const auto& [h, v] : factors) {
        SCOPED_TRACE(std::to_string(h) + "x" + std::to_string(v));
        const auto path = dir / ("ycbcr-" + std::to_string(h) + "x" + std::to_string(v) + ".tif");
        {
            TiffPtr out(TIFFOpen(path.c_str(), "w"));
            ASSERT_TRUE(out);
            TIFFSetField(out.get(), TIFFTAG_IMAGEWIDTH, width);
            TIFFSetField(out.get(), TIFFTAG_IMAGELENGTH, height);
            TIFFSetField(out.get(), TIFFTAG_SAMPLESPERPIXEL, 3);
            TIFFSetField(out.get(), TIFFTAG_BITSPERSAMPLE, 8);
            TIFFSetField(out.get(), TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
            TIFFSetField(out.get(), TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
            TIFFSetField(out.get(), TIFFTAG_YCBCRSUBSAMPLING, h, v);
            TIFFSetField(out.get(), TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
            // libtiff sizes a strip as whole units, the last unit of a row and column padded.
            const uint64_t units = (width + h - 1) / h * ((rowsPerStrip + v - 1) / v);
            ASSERT_EQ(TIFFStripSize(out.get()), static_cast<tmsize_t>(units * (h * v + 2)));
            std::vector<uint8_t> strip(static_cast<std::size_t>(TIFFStripSize(out.get())));
            for (uint32_t s = 0; s < TIFFNumberOfStrips(out.get()); ++s) {
                for (auto& sample : strip) sample = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 16);
                const uint32_t rows = std::min(rowsPerStrip, height - s * rowsPerStrip);
                const tmsize_t size = TIFFVStripSize(out.get(), rows);
                ASSERT_EQ(TIFFWriteEncodedStrip(out.get(), s, strip.data(), size), size);
            }
        }
        expectSameAsLibtiffRgba(path);
    }
    std::filesystem::remove_all(dir);
}

} // namespace
