// The public OME-TIFF samples, opened through the plug-in library loaded as the host loads it:
// each gives the image count, axes, sizes and element type that its own OME-XML declares, and
// every image reads whole.

#include "plugin_TestSupport.h"

#include <dravel/Error.h>
#include <dravel/Extensions.h>
#include <dravel/Properties.h>
#include <dravel/Region.h>
#include <dravel/View.h>
#include <sorvex/OptionMap.h>

#include <tiffio.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

using dravel::DataTypeId;
using dravel::ImageDimension;
using dravel::VectorXu64;

namespace {

// The corpus root comes from the SORVEX_CORPUS_DIR macro, and the samples live under ome/ome-model
// below it.
const std::filesystem::path OME_DIR = std::filesystem::path(SORVEX_CORPUS_DIR) / "ome" / "ome-model";

// The values one sample file must open with. Shape lists X and Y first, then the further axes in
// the order of axes.
struct CorpusCase {
    const char* file;
    uint64_t images;
    VectorXu64 shape; // of every image
    DataTypeId type;
    std::vector<ImageDimension> axes;
};

// Names the case by its file in test listings instead of dumping its bytes.
[[maybe_unused]] void PrintTo(const CorpusCase& corpusCase, std::ostream* out) { *out << corpusCase.file; }

const std::vector<ImageDimension> XY = {ImageDimension::COLUMN, ImageDimension::ROW};

// Appends the given kinds after column and row. For example, xyWith({CHANNEL}) gives COLUMN, ROW,
// CHANNEL.
std::vector<ImageDimension> xyWith(std::initializer_list<ImageDimension> kinds)
{
    auto axes = XY;
    axes.insert(axes.end(), kinds);
    return axes;
}

// The extra sizes follow the order of the axes. For instance, 18x24y5z5t2c gives {18, 24, 5, 2, 5}
// with slice, channel and sequence.
const CorpusCase CASES[] = {
    {"2003-FC/Iron-Plate.ome.tiff", 1, {576, 472, 3}, DataTypeId::UINT8, xyWith({ImageDimension::CHANNEL})},
    {"2003-FC/single-channel.ome.tif", 1, {239, 167}, DataTypeId::UINT8, XY},
    {"2008-02/Iron-Plate.ome.tiff", 1, {576, 472, 3}, DataTypeId::UINT8, xyWith({ImageDimension::CHANNEL})},
    {"2008-02/single-channel.ome.tif", 1, {239, 167}, DataTypeId::UINT8, XY},
    {"2010-06/18x24y1z5t1c8b-text.ome.tiff", 1, {18, 24, 5}, DataTypeId::UINT8, xyWith({ImageDimension::SEQUENCE})},
    {"2010-06/18x24y1z5t2c8b-text.ome.tiff", 1, {18, 24, 2, 5}, DataTypeId::UINT8,
     xyWith({ImageDimension::CHANNEL, ImageDimension::SEQUENCE})},
    {"2010-06/18x24y5z1t1c8b-text.ome.tiff", 1, {18, 24, 5}, DataTypeId::UINT8, xyWith({ImageDimension::SLICE})},
    {"2010-06/18x24y5z1t2c8b-text.ome.tiff", 1, {18, 24, 5, 2}, DataTypeId::UINT8,
     xyWith({ImageDimension::SLICE, ImageDimension::CHANNEL})},
    {"2010-06/18x24y5z5t1c8b-text.ome.tiff", 1, {18, 24, 5, 5}, DataTypeId::UINT8,
     xyWith({ImageDimension::SLICE, ImageDimension::SEQUENCE})},
    {"2010-06/18x24y5z5t2c8b-text.ome.tiff", 1, {18, 24, 5, 2, 5}, DataTypeId::UINT8,
     xyWith({ImageDimension::SLICE, ImageDimension::CHANNEL, ImageDimension::SEQUENCE})},
    {"2010-06/6x4y1z1t1c8b-swatch-1s1p4w2ws.ome.tiff", 11, {6, 4}, DataTypeId::UINT8, XY},
    {"2010-06/6x4y1z1t1c8b-swatch-2s2p4w2ws.ome.tiff", 22, {6, 4}, DataTypeId::UINT8, XY},
    {"2010-06/6x4y1z1t1c8b-swatch-instrument.ome.tiff", 1, {6, 4}, DataTypeId::UINT8, XY},
    {"2010-06/6x4y1z1t1c8b-swatch.ome.tiff", 1, {6, 4}, DataTypeId::UINT8, XY},
    {"2010-06/6x4y1z1t3c8b-swatch-ROI.ome.tiff", 1, {6, 4, 3}, DataTypeId::UINT8, xyWith({ImageDimension::CHANNEL})},
    {"2010-06/6x4y1z1t3c8b-swatch.ome.tiff", 1, {6, 4, 3}, DataTypeId::UINT8, xyWith({ImageDimension::CHANNEL})},
    {"2013-06/FLIM-modulo-sample.ome.tif", 1, {180, 150, 16}, DataTypeId::INT8, xyWith({ImageDimension::CHANNEL})},
    // Five RGB files sharing one companion file that declares a stack of five slices; each file
    // opens the whole set.
    {"2015-01/set-1-meta-companion/18x24y5z1t1c8b-text-split-Z1.ome.tiff", 1, {18, 24, 5}, DataTypeId::VEC3_UINT8,
     xyWith({ImageDimension::SLICE})},
    {"2015-01/set-1-meta-companion/18x24y5z1t1c8b-text-split-Z3.ome.tiff", 1, {18, 24, 5}, DataTypeId::VEC3_UINT8,
     xyWith({ImageDimension::SLICE})},
    {"2015-01/set-1-meta-companion/18x24y5z1t1c8b-text-split-Z5.ome.tiff", 1, {18, 24, 5}, DataTypeId::VEC3_UINT8,
     xyWith({ImageDimension::SLICE})},
};

// A single image view gives one image, and a multi-image view gives its frames in order. A view
// that is neither gives an empty list, so the count assertion fails instead of a null being used.
std::vector<std::shared_ptr<dravel::ImageView>> imagesOf(const std::shared_ptr<dravel::View>& view)
{
    if (auto image = dravel::ImageViewProvider::toImage(view))
        return {image};
    std::vector<std::shared_ptr<dravel::ImageView>> images;
    auto multi = dravel::MultiImageViewProvider::toMultiImage(view);
    for (uint64_t i = 0; multi && i < multi->frameCount(); ++i)
        images.push_back(multi->frame(i));
    return images;
}

std::vector<uint8_t> readAll(const std::shared_ptr<dravel::ImageView>& image)
{
    // The buffer holds every element of the image. For the Iron-Plate sample that is 576 * 472 * 3
    // * 1 = 815616 bytes.
    std::vector<uint8_t> bytes(image->shape().product() * static_cast<uint64_t>(image->dataType().byteCount()));
    image->readRegion(dravel::RegionXu64::createFullRegion(image->shape()), bytes.data());
    return bytes;
}

// Directory `ifd` of an 8-bit single-sample file, read with libtiff alone.
std::vector<uint8_t> readDirectory(const std::string& path, uint16_t ifd)
{
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    // EXPECT_TRUE only records a failure, so the function carries on after it.
    EXPECT_TRUE(tiff && TIFFSetDirectory(tiff, ifd));
    uint32_t width = 0, height = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    // Width is widened to size_t before multiplying, so the product is not computed in 32 bits.
    std::vector<uint8_t> bytes(std::size_t(width) * height);
    for (uint32_t row = 0; row < height; ++row)
        TIFFReadScanline(tiff, bytes.data() + std::size_t(row) * width, row);
    TIFFClose(tiff);
    return bytes;
}

class OmeCorpusTest : public ::testing::TestWithParam<CorpusCase> {
protected:
    void SetUp() override
    {
        // Without the corpus directory, every case is skipped rather than failed.
        if (!std::filesystem::is_directory(OME_DIR))
            GTEST_SKIP() << "OME-TIFF corpus not found at " << OME_DIR << " (set SORVEX_CORPUS_DIR)";
    }
};

} // namespace

TEST_P(OmeCorpusTest, OpensAsItsXmlDeclares)
{
    const auto& c = GetParam();
    const auto path = (OME_DIR / c.file).string();
    // Opened by path with the OME-TIFF format and no options, the same way the host would request
    // it.
    auto view = LoadedTiffPlugin::instance().extractor().open(path, "OME-TIFF", sorvex::OptionMap());
    const auto images = imagesOf(view);
    ASSERT_EQ(images.size(), c.images);
    // Only files with one image come back as an image view; the others come back as multi-image
    // views.
    EXPECT_EQ(dravel::ImageViewProvider::isImage(view), c.images == 1);
    for (const auto& image : images) {
        EXPECT_EQ(image->shape(), c.shape);
        EXPECT_EQ(image->dataType(), dravel::DataType(c.type));
        EXPECT_EQ(image->properties()->imageInfo().axesInterpretation().dimensions(), c.axes);
        // Opened by path, so the data origin is the drive.
        EXPECT_EQ(image->viewOrigin()->dataOrigin(), dravel::ViewDataOrigin::DRIVE);
        // Reading the full region must fill exactly shape product times element size bytes.
        EXPECT_EQ(readAll(image).size(), c.shape.product() * static_cast<uint64_t>(image->dataType().byteCount()));
    }
}

// Several samples share a file name in different folders, so the index keeps names unique.
// Non-alphanumerics become underscores; "Iron-Plate.ome.tiff" at index 0 gives
// "Iron_Plate_ome_tiff_0".
INSTANTIATE_TEST_SUITE_P(Samples, OmeCorpusTest, ::testing::ValuesIn(CASES), [](const auto& info) {
    std::string name = std::filesystem::path(info.param.file).filename().string();
    for (auto& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return name + "_" + std::to_string(info.index);
});

TEST_F(OmeCorpusTest, ChannelsOfTheIronPlateAreItsDirectories)
{
    const auto path = (OME_DIR / "2003-FC/Iron-Plate.ome.tiff").string();
    auto image = dravel::ImageViewProvider::toImage(
        LoadedTiffPlugin::instance().extractor().open(path, "OME-TIFF", sorvex::OptionMap()));
    ASSERT_TRUE(image);
    const auto all = readAll(image);
    // The channel axis comes after X and Y, so each channel is one contiguous block of 576 * 472 =
    // 271872 bytes.
    const std::size_t planeBytes = 576 * 472;
    for (uint16_t c = 0; c < 3; ++c) {
        const std::vector<uint8_t> channel(all.begin() + c * planeBytes, all.begin() + (c + 1) * planeBytes);
        // Channel c must equal directory c read by libtiff alone, so the channels are the file's
        // successive directories.
        EXPECT_EQ(channel, readDirectory(path, c)) << "channel " << c;
    }
}
