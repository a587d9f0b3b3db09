// Tests of a TIFF read over HTTP through the plug-in's reader, matched against the file read by path.
#include "HttpFixture.h"

#include <dravel/Region.h>
#include <dravel/View.h>
#include <sorvex/OptionMap.h>

#include <tiffio.h>

#include <cstdint>
#include <exception>
#include <memory>
#include <vector>

namespace {

// Two directories: a 37x23 grey ramp in 8 bits and a 20x11 one in 16 bits.
void writeTwoPageTiff(const std::string& path)
{
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tiff, nullptr);
    auto writePage = [&](uint32_t width, uint32_t height, uint16_t bits) {
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, bits);
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, uint16_t(1));
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, uint32_t(5));
        std::vector<uint8_t> row(width * bits / 8);
        for (uint32_t y = 0; y < height; ++y) {
            for (std::size_t i = 0; i < row.size(); ++i) row[i] = static_cast<uint8_t>(y * 31 + i * 3);
            ASSERT_EQ(TIFFWriteScanline(tiff, row.data(), y, 0), 1);
        }
        ASSERT_EQ(TIFFWriteDirectory(tiff), 1);
    };
    writePage(37, 23, 8);
    writePage(20, 11, 16);
    TIFFClose(tiff);
}

std::vector<uint8_t> readWhole(dravel::ImageView& image)
{
    std::vector<uint8_t> pixels(image.shape().product() * image.dataType().byteCount());
    image.readRegion(dravel::RegionXu64::createFullRegion(image.shape()), pixels.data());
    return pixels;
}

void expectSameImage(dravel::ImageView& expected, dravel::ImageView& actual)
{
    ASSERT_EQ(actual.shape(), expected.shape());
    ASSERT_EQ(actual.dataType(), expected.dataType());
    EXPECT_EQ(readWhole(actual), readWhole(expected));
}

} // namespace

// Reading through the network storage gives the same views as reading the file by path.
TEST_F(HttpPluginTest, TiffReadThroughOpenReaderMatchesTheFileReadByPath)
{
    if (!std::filesystem::exists(SORVEX_TIFF_PLUGIN_PATH)) {
        GTEST_SKIP() << "no TIFF plug-in at " << SORVEX_TIFF_PLUGIN_PATH;
    }
    // The TIFF plug-in's own tests judge whether it loads; here it is only a reader to use.
    std::unique_ptr<sorvex::PluginLibrary> tiffLibrary;
    try {
        tiffLibrary = std::make_unique<sorvex::PluginLibrary>(SORVEX_TIFF_PLUGIN_PATH);
    } catch (const std::exception& error) {
        GTEST_SKIP() << "the TIFF plug-in does not load yet: " << error.what();
    }
    sorvex::ExtractorPlugin* extractor = tiffLibrary->extractor();
    if (extractor == nullptr) {
        GTEST_SKIP() << "the TIFF plug-in offers no extractor yet";
    }
    extractor->initLog(dravel::LogLevel::LOG_WARNING);

    const std::string path = (root() / "two pages.tif").string();
    writeTwoPageTiff(path);
    const auto byPath = dravel::MultiImageViewProvider::toMultiImage(extractor->open(path, "TIFF", sorvex::OptionMap()));
    const auto byHttp = dravel::MultiImageViewProvider::toMultiImage(
        extractor->open(plugin().openReader(server().url("/two%20pages.tif"), sorvex::OptionMap()), "TIFF", sorvex::OptionMap()));
    ASSERT_NE(byPath, nullptr);
    ASSERT_NE(byHttp, nullptr);
    ASSERT_EQ(byHttp->frameCount(), 2u);
    ASSERT_EQ(byPath->frameCount(), 2u);
    for (uint64_t frame = 0; frame < 2; ++frame) {
        expectSameImage(*byPath->frame(frame), *byHttp->frame(frame));
    }
}
