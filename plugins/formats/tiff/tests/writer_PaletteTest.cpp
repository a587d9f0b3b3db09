// Label frames written by the TIFF writer: grayscale or palette under each LUT policy, the
// colour map taken from an attached table or the default label colours, and what is logged.

#include "extractor_LogCapture.h"
#include "writer_Support.h"

#include <tiffio.h>

namespace {

using namespace writer_test;
using dravel::DataTypeId;

// Fields read back from the first directory of a written file; photometric stays 0 when the file
// cannot be opened.
struct Written {
    uint16_t photometric = 0;
    std::vector<std::array<uint16_t, 3>> colors; // empty without ColorMap
};

// On a failed open the empty Written is returned, so callers see photometric 0 and no colours.
Written writtenOf(const std::string& path)
{
    Written written;
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif)
        return written;
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &written.photometric);
    uint16_t* red = nullptr;
    uint16_t* green = nullptr;
    uint16_t* blue = nullptr;
    // Exactly 256 entries are read, the colour map length libtiff gives for 8-bit samples, which
    // is the only label type written with a palette here.
    if (TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue))
        for (int i = 0; i < 256; ++i)
            written.colors.push_back({red[i], green[i], blue[i]});
    TIFFClose(tif);
    return written;
}

// A table of `count` entries of `type` whose bytes count up from `first`.
dravel::LookUpTable table(dravel::DataType type, std::size_t count, uint8_t first = 1)
{
    // The buffer is count times the type's byte count, e.g. 4 VEC3_UINT8 entries take 12 bytes.
    std::vector<uint8_t> entries(count * static_cast<std::size_t>(type.byteCount()));
    // Byte i is first plus i, wrapping past 255 through the uint8 cast, so a 300-entry VEC3_UINT16
    // table of 1800 bytes repeats its byte pattern.
    for (std::size_t i = 0; i < entries.size(); ++i)
        entries[i] = static_cast<uint8_t>(first + i);
    return dravel::LookUpTable(type, count, entries.data());
}

// A 16 by 4 label frame wrapped in an ExtendedView, with a TestLut made from the table attached
// only when one is given.
std::shared_ptr<dravel::ImageView> labels(dravel::DataType type, const dravel::LookUpTable* lut)
{
    FrameSpec spec;
    spec.width = 16;
    spec.height = 4;
    spec.type = type;
    spec.interpretation = dravel::ImageInterpretation::LABEL;
    auto view = std::make_shared<ExtendedView>(frameView(spec));
    if (lut)
        view->lut = std::make_shared<TestLut>(*lut);
    return view;
}

const char* const NO_PALETTE = "warning: no palette found for label image, using grayscale interpretation";

TEST(TiffWriterPalette, PolicyAndAttachedTableDecideBetweenGrayscaleAndPalette)
{
    const auto u8x4 = table(DataTypeId::VEC3_UINT8, 4);
    const auto u16x300 = table(DataTypeId::VEC3_UINT16, 300);
    const auto u32x2 = table(DataTypeId::VEC3_UINT32, 2);
    const auto u64x2 = table(DataTypeId::VEC3_UINT64, 2);
    const auto floats = table(DataTypeId::VEC3_FLOAT, 2);
    const auto single = table(DataTypeId::UINT8, 2);
    // Photometric 1 is the TIFF grayscale (black is zero) value and 3 is palette; each case lists
    // the log lines the write must produce, in order.
    const struct {
        const char* name;
        int policy;
        dravel::DataType frameType;
        const dravel::LookUpTable* lut;
        uint16_t photometric; // 0: refused with "label images must have datatype UINT8"
        std::vector<std::string> logged;
    } cases[] = {
        {"policy 0 without table", 0, DataTypeId::UINT8, nullptr, 1, {NO_PALETTE}},
        {"policy 0 with table", 0, DataTypeId::UINT8, &u8x4, 1, {NO_PALETTE}},
        {"policy 0, 16-bit labels", 0, DataTypeId::UINT16, &u8x4, 1, {NO_PALETTE}},
        {"policy 1 without table", 1, DataTypeId::UINT16, nullptr, 1, {NO_PALETTE}},
        {"policy 1, u8 table", 1, DataTypeId::UINT8, &u8x4, 3, {}},
        {"policy 1, 300 colours", 1, DataTypeId::UINT8, &u16x300, 3,
         {"warning: LUT contains 300 colors, but only the first 256 will be used"}},
        {"policy 1, u32 table", 1, DataTypeId::UINT8, &u32x2, 3,
         {"warning: LUT values (VEC3_UINT32) are remapped to VEC3_UINT16 which will cause a loss of data"}},
        {"policy 1, u64 table", 1, DataTypeId::UINT8, &u64x2, 3,
         {"warning: LUT values (VEC3_UINT64) are remapped to VEC3_UINT16 which will cause a loss of data"}},
        {"policy 1, float table", 1, DataTypeId::UINT8, &floats, 1,
         {"warning: palette found for label image has not a type (VEC3_FLOAT) supported by TIFF (Vec3u16), using "
          "grayscale interpretation"}},
        {"policy 1, one component", 1, DataTypeId::UINT8, &single, 1,
         {"warning: palette found for label image has not a type (UINT8) supported by TIFF (Vec3u16), using grayscale "
          "interpretation"}},
        {"policy 1, 16-bit labels", 1, DataTypeId::UINT16, &u8x4, 0, {}},
        {"policy 2 without table", 2, DataTypeId::UINT8, nullptr, 3, {}},
        {"policy 2, 16-bit labels", 2, DataTypeId::UINT16, nullptr, 0, {}},
        {"policy 2, u16 table", 2, DataTypeId::UINT8, &u16x300, 3,
         {"info: using attached LUT for label image",
          "warning: LUT contains 300 colors, but only the first 256 will be used"}},
        {"policy 2, float table", 2, DataTypeId::UINT8, &floats, 3,
         {"info: using attached LUT for label image",
          "warning: palette found for label image has not a type (VEC3_FLOAT) supported by TIFF (Vec3u16), using "
          "default label colors"}},
        {"policy 2, u64 table", 2, DataTypeId::UINT8, &u64x2, 3,
         {"info: using attached LUT for label image",
          "warning: palette found for label image has not a type (VEC3_UINT64) supported by TIFF (Vec3u16), using "
          "default label colors"}},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A capture per case keeps the lines of earlier writes out of the comparison, and every
        // case reuses the same file path.
        LogCapture log(linkedPluginLogger());
        const std::string path = dir.file("labels.tif");
        const auto given = options({{"lutPolicy", std::to_string(c.policy)}});
        const std::string error = errorOf([&] { writeFile(labels(c.frameType, c.lut), path, given); });
        if (c.photometric == 0) {
            EXPECT_EQ(error, "label images must have datatype UINT8");
            continue;
        }
        ASSERT_EQ(error, "");
        EXPECT_EQ(log.lines(), c.logged);
        const Written written = writtenOf(path);
        EXPECT_EQ(written.photometric, c.photometric);
        // A colour map must be present exactly when the file is written as a palette image.
        EXPECT_EQ(written.colors.empty(), c.photometric != 3);
    }
}

TEST(TiffWriterPalette, ColorMapsComeFromTheTableOrTheLabelColours)
{
    TempDir dir;
    const std::string path = dir.file("palette.tif");
    const auto given = [](int policy) { return options({{"lutPolicy", std::to_string(policy)}}); };

    // 8-bit components stretched to 16 bits; entries past the table are black.
    const auto u8x4 = table(DataTypeId::VEC3_UINT8, 4, 10);
    writeFile(labels(DataTypeId::UINT8, &u8x4), path, given(1));
    auto colors = writtenOf(path).colors;
    ASSERT_EQ(colors.size(), 256u);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(colors[i], (std::array<uint16_t, 3>{uint16_t((10 + 3 * i) * 257), uint16_t((11 + 3 * i) * 257),
                                                      uint16_t((12 + 3 * i) * 257)}));
    for (int i = 4; i < 256; ++i)
        EXPECT_EQ(colors[i], (std::array<uint16_t, 3>{0, 0, 0}));

    // 16-bit components as they are, the first 256 of 300 entries.
    const auto u16x300 = table(DataTypeId::VEC3_UINT16, 300, 0);
    writeFile(labels(DataTypeId::UINT8, &u16x300), path, given(1));
    colors = writtenOf(path).colors;
    ASSERT_EQ(colors.size(), 256u);
    // Each VEC3_UINT16 entry takes 6 bytes, copied as three native 16-bit components to give the
    // expected colour.
    const auto* entries = static_cast<const uint8_t*>(u16x300.buffer());
    for (int i = 0; i < 256; ++i) {
        std::array<uint16_t, 3> entry{};
        std::memcpy(entry.data(), entries + 6 * i, 6);
        EXPECT_EQ(colors[i], entry);
    }

    // 32- and 64-bit components keep their high 16 bits.
    for (const auto type : {DataTypeId::VEC3_UINT32, DataTypeId::VEC3_UINT64}) {
        const auto wide = table(type, 2, 1);
        writeFile(labels(DataTypeId::UINT8, &wide), path, given(1));
        colors = writtenOf(path).colors;
        ASSERT_EQ(colors.size(), 256u);
        // The component is 4 bytes for VEC3_UINT32 and 8 for VEC3_UINT64.
        const auto component = static_cast<std::size_t>(dravel::DataType::extractScalarType(type).byteCount());
        const auto* bytes = static_cast<const uint8_t*>(wide.buffer());
        for (std::size_t i = 0; i < 2; ++i)
            for (std::size_t k = 0; k < 3; ++k) {
                // Little-endian: the two most significant bytes are the component's last two.
                const uint8_t* last = bytes + (3 * i + k) * component + component - 2;
                EXPECT_EQ(colors[i][k], uint16_t(last[0] | last[1] << 8)) << i << "," << k;
            }
    }

    // The default label colours: black, then eight colours over and over.
    writeFile(labels(DataTypeId::UINT8, nullptr), path, given(2));
    colors = writtenOf(path).colors;
    ASSERT_EQ(colors.size(), 256u);
    EXPECT_EQ(colors[0], (std::array<uint16_t, 3>{0, 0, 0}));
    EXPECT_EQ(colors[1], (std::array<uint16_t, 3>{0, 32767, 65535}));
    EXPECT_EQ(colors[3], (std::array<uint16_t, 3>{65535, 0, 0}));
    // Entry 9 equals entry 1 because the eight colours repeat after entry 0.
    EXPECT_EQ(colors[9], colors[1]);
    EXPECT_EQ(colors[255], (std::array<uint16_t, 3>{65535, 32767, 0}));

    // Policy 2 takes an attached colour table of up to 32-bit components.
    writeFile(labels(DataTypeId::UINT8, &u8x4), path, given(2));
    // Under policy 2 an 8-bit table is stretched the same way as under policy 1.
    EXPECT_EQ(writtenOf(path).colors[0], (std::array<uint16_t, 3>{10 * 257, 11 * 257, 12 * 257}));
    const auto floats = table(DataTypeId::VEC3_FLOAT, 2);
    writeFile(labels(DataTypeId::UINT8, &floats), path, given(2));
    // A float table is not taken, so entry 1 matches the default label colours checked above.
    EXPECT_EQ(writtenOf(path).colors[1], (std::array<uint16_t, 3>{0, 32767, 65535}));
}

} // namespace
