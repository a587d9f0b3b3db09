// The TIFF writer's pixel data: strip geometry, tile order and padding, bilevel and sub-byte
// packing, the choice between strips and tiles, and the samples and sizes it refuses.

#include "writer_Support.h"

#include <dravel/VariantDataValue.h>

#include <tiffio.h>

#include <cstring>

namespace {

using namespace writer_test;
using dravel::DataTypeId;
using dravel::ImageInterpretation;

// The stored bytes of strip or tile `index` of directory 0 (uncompressed files).
std::vector<uint8_t> rawBlock(const std::string& path, uint32_t index)
{
    // An unopenable file gives an empty vector, which differs from every expected non-empty block.
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif)
        return {};
    // The 1 MiB buffer caps the raw read. The largest block these tests inspect is a 256 x 128
    // tile of one-byte samples, which is 32768 bytes.
    std::vector<uint8_t> bytes(1 << 20);
    // Blocks are numbered as libtiff numbers them: tiles row by row across the image, strips top
    // to bottom. The file's own layout picks which raw reader applies.
    const tmsize_t size = TIFFIsTiled(tif) ? TIFFReadRawTile(tif, index, bytes.data(), tmsize_t(bytes.size()))
                                           : TIFFReadRawStrip(tif, index, bytes.data(), tmsize_t(bytes.size()));
    TIFFClose(tif);
    // A failed read returns a negative size, which leaves the vector empty rather than holding the
    // unused buffer.
    bytes.resize(size > 0 ? size_t(size) : 0);
    return bytes;
}

// Builds a frame of the given size and element type. Three-component types are marked RGB so the
// writer treats them as colour; every other type keeps FrameSpec's default interpretation.
std::shared_ptr<dravel::ImageView> grey(uint64_t width, uint64_t height, dravel::DataType type = DataTypeId::UINT8)
{
    FrameSpec spec;
    spec.width = width;
    spec.height = height;
    spec.type = type;
    if (type.elementCount() == 3)
        spec.interpretation = ImageInterpretation::RGB;
    return frameView(spec);
}

TEST(TiffWriterPixelData, StripsHoldAboutEightMebibytesOfSourceData)
{
    // Each expected strip holds about 8388608 bytes. A row of 1000 one-byte pixels gives 8388608 /
    // 1000 = 8388.6, rounded up to 8389 rows, so 20000 rows need 3 strips. A row of 4096 pixels of
    // three 16-bit components is 24576 bytes, giving 341.3 rounded up to 342 rows, so 400 rows
    // need 2 strips. A frame that fits in one strip gets its own height.
    const struct {
        uint64_t width;
        uint64_t height;
        dravel::DataType type;
        const char* compression;
        uint32_t rowsPerStrip;
        uint32_t strips;
    } cases[] = {
        {1000, 20000, DataTypeId::UINT8, "none", 8389, 3},
        {1000, 500, DataTypeId::UINT8, "none", 500, 1},
        {4096, 400, DataTypeId::VEC3_UINT16, "lzw", 342, 2},
        // JPEG takes whole 8-row blocks when a frame needs several strips.
        {1000, 20000, DataTypeId::UINT8, "jpeg", 8384, 3},
        {1000, 500, DataTypeId::UINT8, "jpeg", 500, 1},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " " + c.compression);
        const auto view = grey(c.width, c.height, c.type);
        // Every case writes the same path, so each write replaces the previous file before its
        // layout is read.
        const std::string path = dir.file("strips.tif");
        writeFile(view, path, options({{"compression", c.compression}}));
        const StoredLayout layout = layoutOf(path);
        // For JPEG the 8389 rows shrink to 8384, the largest multiple of 8 below it, and 20000
        // rows still need 3 strips.
        EXPECT_EQ(layout.rowsPerStrip, c.rowsPerStrip);
        EXPECT_EQ(layout.strips, c.strips);
        const auto back = readFrames(path);
        ASSERT_EQ(back.size(), 1u);
        EXPECT_EQ(back[0]->shape(), view->shape());
        // JPEG is lossy, so its pixels are not compared byte for byte; only the shape is checked.
        if (std::string(c.compression) != "jpeg") {
            EXPECT_EQ(pixelsOf(back[0]), pixelsOf(view));
        }
    }
}

TEST(TiffWriterPixelData, TilesGoRowByRowAndEdgeTilesArePaddedWithZeros)
{
    TempDir dir;
    std::vector<dravel::RegionXu64> reads;
    // A view that logs every region the writer asks for, in order, before passing the read through
    // to the wrapped frame.
    class RecordingView : public ExtendedView {
    public:
        RecordingView(std::shared_ptr<dravel::ImageView> inner, std::vector<dravel::RegionXu64>& reads)
            : ExtendedView(std::move(inner)), m_reads(reads)
        {
        }
        // The region is logged before delegating, so it is recorded even if the inner read throws.
        void readRegion(const dravel::RegionXu64& region, void* destination) override
        {
            m_reads.push_back(region);
            ExtendedView::readRegion(region, destination);
        }

    private:
        // A reference to the test's vector, so the view must not outlive it; here both live until
        // the end of the test.
        std::vector<dravel::RegionXu64>& m_reads;
    };
    const auto recording = std::make_shared<RecordingView>(grey(300, 200), reads);
    auto tiled = options({});
    // tileSize is width then height. The 300 x 200 frame therefore makes two columns and two rows
    // of tiles: tiles 0 and 1 across the top, 2 and 3 below.
    tiled.setIntArray("tileSize", {256, 128});
    writeFile(recording, dir.file("a.tif"), tiled);
    // Each row of tiles is read in one region, the full width.
    const std::vector<dravel::RegionXu64> expected = {{{0, 0}, {300, 128}}, {{0, 128}, {300, 72}}};
    // The second row of tiles covers only the 200 - 128 = 72 rows left, so no region reaches past
    // the frame's bottom edge.
    EXPECT_EQ(reads, expected);

    // Uncompressed tile 1: each row starts with its 44 image pixels, then zeros.
    const auto source = pixelsOf(recording);
    const auto tile = rawBlock(dir.file("a.tif"), 1);
    // Edge tiles are stored at the full 256 x 128 size, one byte a pixel, however little of them
    // the frame covers.
    ASSERT_EQ(tile.size(), 256u * 128u);
    bool rowsMatch = true;
    bool paddingIsZero = true;
    for (uint64_t r = 0; r < 128; ++r)
        for (uint64_t c = 0; c < 256; ++c) {
            const uint8_t stored = tile[r * 256 + c];
            // Tile 1 begins at column 256, so its row r, column c is source pixel (256 + c, r) in
            // the 300-wide frame; 44 is 300 - 256.
            if (c < 44)
                rowsMatch = rowsMatch && stored == source[r * 300 + 256 + c];
            else
                paddingIsZero = paddingIsZero && stored == 0;
        }
    EXPECT_TRUE(rowsMatch);
    EXPECT_TRUE(paddingIsZero);
    // Tile 3 holds rows 128 to 199, which is 72 rows, so every tile row from 72 onward is padding.
    // Only those whole padding rows are checked.
    const auto lastTile = rawBlock(dir.file("a.tif"), 3);
    ASSERT_EQ(lastTile.size(), 256u * 128u);
    EXPECT_TRUE(std::all_of(lastTile.begin() + 72 * 256, lastTile.end(), [](uint8_t b) { return b == 0; }));

    // The same input always gives the same file.
    tiled.setString("compression", "lzw");
    // Two LZW files written from the same view are compared byte for byte, so any byte that
    // differs between writes, padding included, fails the test.
    writeFile(recording, dir.file("b.tif"), tiled);
    writeFile(recording, dir.file("c.tif"), tiled);
    EXPECT_EQ(tiff_test_files::readBytes(dir.file("b.tif")), tiff_test_files::readBytes(dir.file("c.tif")));
}

TEST(TiffWriterPixelData, BilevelRowsArePackedOnByteBoundaries)
{
    TempDir dir;
    FrameSpec spec;
    spec.width = 10;
    spec.height = 3;
    spec.interpretation = ImageInterpretation::BINARY;
    spec.pixels = {1, 0, 1, 0, 1, 0, 1, 0, 1, 1,  //
                   0, 0, 0, 0, 0, 0, 0, 0, 0, 1,  //
                   255, 0, 0, 0, 0, 0, 0, 1, 1, 0};
    writeFile(frameView(spec), dir.file("strip.tif"));
    // Any non-zero sample sets its bit, most significant first, and each 10-pixel row takes 2
    // bytes. Row 0 (1,0,1,0,1,0,1,0 | 1,1) gives 0xAA, 0xC0. Row 1 gives 0x00, 0x40. Row 2
    // (255,0,0,0,0,0,0,1 | 1,0) gives 0x81, 0x80.
    EXPECT_EQ(rawBlock(dir.file("strip.tif"), 0), (std::vector<uint8_t>{0xAA, 0xC0, 0x00, 0x40, 0x81, 0x80}));

    // Tiles: rows of a tile follow each other, tileWidth / 8 bytes apart.
    spec.width = 20;
    spec.height = 16;
    spec.pixels.assign(20 * 16, 0);
    for (uint64_t y = 0; y < 16; ++y)
        spec.pixels[y * 20 + y] = 1;
    auto tiled = options({});
    tiled.setIntArray("tileSize", {16, 16});
    writeFile(frameView(spec), dir.file("tiles.tif"), tiled);
    const auto tile = rawBlock(dir.file("tiles.tif"), 0);
    // A 16-pixel tile row packs into 2 bytes, so the tile is 16 x 2 = 32 bytes.
    ASSERT_EQ(tile.size(), 32u);
    for (uint64_t r = 0; r < 16; ++r) {
        // Row r's set pixel is at x = r. Below r = 8 it lies in the first byte, e.g. 0x80 >> 2 =
        // 0x20 for r = 2. From r = 8 it lies in the second byte, e.g. 0x80 >> 3 = 0x10 for r = 11.
        EXPECT_EQ(tile[r * 2], r < 8 ? 0x80 >> r : 0) << "row " << r;
        EXPECT_EQ(tile[r * 2 + 1], r < 8 ? 0 : 0x80 >> (r - 8)) << "row " << r;
    }
    const auto back = readFrames(dir.file("tiles.tif"));
    // Reading back turns each bit into a 0 or 1 byte, which is what the diagonal pattern holds, so
    // the whole frame compares equal, tile 1's four columns included.
    EXPECT_EQ(pixelsOf(back[0]), spec.pixels);

    spec.type = DataTypeId::FLOAT;
    spec.pixels.clear();
    // The refusal comes from the element type alone: the frame was given no pixel bytes at all.
    EXPECT_EQ(errorOf([&] { writeFile(frameView(spec), dir.file("float.tif")); }),
              "unsupported type FLOAT for binarization");

    // Signed samples: any value but 0 is a set bit, stored unsigned and read back as 1.
    const int16_t signedValues[] = {0, -1, 5, -32768, 0, 1, 0, 0, 0, 32767};
    spec.type = DataTypeId::INT16;
    spec.width = 10;
    spec.height = 1;
    // Ten INT16 samples take 20 bytes, copied as they lie in memory.
    spec.pixels.resize(sizeof(signedValues));
    std::memcpy(spec.pixels.data(), signedValues, sizeof(signedValues));
    writeFile(frameView(spec), dir.file("signed.tif"));
    // The values give bits 0,1,1,1,0,1,0,0 | 0,1, so -32768 and -1 count as set like any non-zero
    // value. The result is 0x74, then 0x40 for the last two pixels padded out to a byte.
    EXPECT_EQ(rawBlock(dir.file("signed.tif"), 0), (std::vector<uint8_t>{0x74, 0x40}));
    const auto signedBack = readFrames(dir.file("signed.tif"));
    EXPECT_EQ(pixelsOf(signedBack[0]), (std::vector<uint8_t>{0, 1, 1, 1, 0, 1, 0, 0, 0, 1}));
}

// Builds an element type of `bits` bits and `components` components. DataType's constructor takes
// the component count before the bit count.
dravel::DataType subByte(dravel::PrimitiveTypeId primitive, uint8_t bits, uint8_t components = 1)
{
    return dravel::DataType(primitive, components, bits);
}

// Elements of `type` (one byte, or two in the machine's order, each) holding `values`.
std::vector<uint8_t> elementBytes(const std::vector<int>& values, dravel::DataType type)
{
    // Each value takes byteCount() bytes of the output, so the vector holds the value count times
    // that many bytes.
    const std::size_t size = static_cast<std::size_t>(type.byteCount());
    std::vector<uint8_t> bytes(values.size() * size);
    for (std::size_t i = 0; i < values.size(); ++i) {
        // Negative values wrap to 16 bits, e.g. -1 becomes 0xFFFF and -8 becomes 0xFFF8, so a
        // signed sample's low bits hold its two's complement.
        const auto value = static_cast<uint16_t>(values[i]);
        std::memcpy(bytes.data() + i * size, &value, size);
    }
    return bytes;
}

TEST(TiffWriterPixelData, SubByteSamplesArePackedAsTiffStoresThem)
{
    using dravel::PrimitiveTypeId;
    // Most significant bits first; every row starts on a byte boundary.
    const struct {
        const char* name;
        dravel::DataType type;
        uint64_t width;
        std::vector<int> values;
        std::vector<uint8_t> stored;
    } cases[] = {
        {"4-bit", subByte(PrimitiveTypeId::UNSIGNED_INTEGER, 4), 3, {1, 2, 3, 4, 5, 6}, {0x12, 0x30, 0x45, 0x60}},
        {"signed 4-bit", subByte(PrimitiveTypeId::SIGNED_INTEGER, 4), 3, {-1, 7, -8}, {0xF7, 0x80}},
        {"12-bit", subByte(PrimitiveTypeId::UNSIGNED_INTEGER, 12), 3, {0xABC, 0xDEF, 0x123, 0x456, 0x789, 0xFFF},
         {0xAB, 0xCD, 0xEF, 0x12, 0x30, 0x45, 0x67, 0x89, 0xFF, 0xF0}},
        {"signed 12-bit", subByte(PrimitiveTypeId::SIGNED_INTEGER, 12), 2, {-1, 2047}, {0xFF, 0xF7, 0xFF}},
        {"2-bit", subByte(PrimitiveTypeId::UNSIGNED_INTEGER, 2), 5, {1, 2, 3, 0, 3}, {0x6C, 0xC0}},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FrameSpec spec;
        spec.type = c.type;
        spec.width = c.width;
        // Height is the value count over the width; for example, six values three wide make two
        // rows.
        spec.height = c.values.size() / c.width;
        spec.pixels = elementBytes(c.values, c.type);
        const std::string path = dir.file("packed.tif");
        writeFile(frameView(spec), path);
        // The 4-bit case packs 1,2,3 into 0x12, 0x30, the last nibble padded, then starts row two
        // afresh at 0x45, 0x60. A 12-bit row of 36 bits takes 5 bytes: 0xABC, 0xDEF, 0x123 give AB
        // CD EF 12 30. Signed values keep only their low bits, so -1 is 0xF in 4 bits and 0xFFF in
        // 12.
        EXPECT_EQ(rawBlock(path, 0), c.stored);
        // When python3 with tifffile is missing only the raw bytes are checked. Otherwise bits
        // must equal the sample's bit depth, not the byte it fills in memory.
        if (hasTifffile()) {
            EXPECT_EQ(tifffileFields({path})[path + "#0"]["bits"], std::to_string(c.type.bitDepth()));
        }
    }

    // A tile row of 16 samples of 12 bits takes 24 bytes; the edge tile's padding is zero.
    FrameSpec spec;
    spec.type = subByte(PrimitiveTypeId::UNSIGNED_INTEGER, 12);
    spec.width = 20;
    spec.height = 16;
    std::vector<int> values;
    for (int i = 0; i < 20 * 16; ++i)
        values.push_back(i * 13 % 4096);
    spec.pixels = elementBytes(values, spec.type);
    auto tiled = options({});
    tiled.setIntArray("tileSize", {16, 16});
    const std::string path = dir.file("tiles.tif");
    writeFile(frameView(spec), path, tiled);
    // Tile 1 covers columns 16 to 19, so only 4 samples (48 bits, 6 bytes) of each 24-byte tile
    // row come from the frame.
    const auto edge = rawBlock(path, 1);
    ASSERT_EQ(edge.size(), 16u * 24u);
    for (int r = 0; r < 16; ++r) {
        const int a = values[r * 20 + 16], b = values[r * 20 + 17], c = values[r * 20 + 18], d = values[r * 20 + 19];
        const std::vector<uint8_t> row(edge.begin() + r * 24, edge.begin() + (r + 1) * 24);
        // Two 12-bit samples fill three bytes: a's top 8 bits, then a's low 4 bits with b's top 4,
        // then b's low 8. For example, a = 0x123 and b = 0x456 give 12, 34, 56.
        std::vector<uint8_t> expected = {uint8_t(a >> 4), uint8_t((a & 15) << 4 | b >> 8), uint8_t(b & 255),
                                         uint8_t(c >> 4), uint8_t((c & 15) << 4 | d >> 8), uint8_t(d & 255)};
        expected.resize(24, 0);
        EXPECT_EQ(row, expected) << "row " << r;
    }
}

TEST(TiffWriterPixelData, SubByteSamplesReadBackEqualInEveryLayout)
{
    using dravel::PrimitiveTypeId;
    // Our reader gives each sample a byte, or 16 bits for 12-bit samples, sign-extended.
    const struct {
        dravel::DataType type;
        dravel::DataType readType;
        int modulo;
        int offset;
    } types[] = {
        {subByte(PrimitiveTypeId::UNSIGNED_INTEGER, 4), DataTypeId::UINT8, 16, 0},
        {subByte(PrimitiveTypeId::SIGNED_INTEGER, 4), DataTypeId::INT8, 16, -8},
        {subByte(PrimitiveTypeId::UNSIGNED_INTEGER, 12), DataTypeId::UINT16, 4096, 0},
        {subByte(PrimitiveTypeId::SIGNED_INTEGER, 12), DataTypeId::INT16, 4096, -2048},
        {subByte(PrimitiveTypeId::UNSIGNED_INTEGER, 2), DataTypeId::UINT8, 4, 0},
    };
    TempDir dir;
    for (const auto& t : types)
        for (const char* compression : {"none", "packbits", "lzw"})
            for (bool tiled : {false, true}) {
                SCOPED_TRACE(fmt::format("{} {} {}", t.type.toString(), compression, tiled ? "tiles" : "strips"));
                FrameSpec spec;
                spec.type = t.type;
                // 37 x 35 leaves partial right and bottom tiles with 16 x 32 tiles (37 = 2 x 16 +
                // 5, 35 = 32 + 3). Rows also end mid-byte: 148, 444 and 74 bits for the 4-, 12-
                // and 2-bit types.
                spec.width = 37;
                spec.height = 35;
                std::vector<int> values;
                for (uint64_t i = 0; i < spec.width * spec.height; ++i)
                    values.push_back(int((i * 2654435761u >> 7) % uint64_t(t.modulo)) + t.offset);
                spec.pixels = elementBytes(values, t.type);
                auto given = options({{"compression", compression}});
                if (tiled)
                    given.setIntArray("tileSize", {16, 32});
                const std::string path = dir.file("round-trip.tif");
                writeFile(frameView(spec), path, given);
                const auto back = readFrames(path);
                ASSERT_EQ(back.size(), 1u);
                EXPECT_EQ(back[0]->dataType(), t.readType);
                // The reader's widened, sign-extended samples must equal the bytes elementBytes
                // produced, so signed values are compared in their wrapped form.
                EXPECT_EQ(pixelsOf(back[0]), spec.pixels);
            }
}

TEST(TiffWriterPixelData, SamplesThatCannotBeStoredAreRefusedBeforeTheFileIsTouched)
{
    using dravel::PrimitiveTypeId;
    const auto uint4 = subByte(PrimitiveTypeId::UNSIGNED_INTEGER, 4);
    const struct {
        dravel::DataType type;
        ImageInterpretation interpretation;
        const char* compression;
        const char* message;
    } cases[] = {
        {DataTypeId::INT8, ImageInterpretation::GRAYSCALE, "jpeg", "compression jpeg needs unsigned 8-bit samples, not INT8"},
        {DataTypeId::UINT16, ImageInterpretation::GRAYSCALE, "jpeg", "compression jpeg needs unsigned 8-bit samples, not UINT16"},
        {DataTypeId::FLOAT, ImageInterpretation::GRAYSCALE, "jpeg", "compression jpeg needs unsigned 8-bit samples, not FLOAT"},
        {DataTypeId::VEC3_INT8, ImageInterpretation::RGB, "jpeg", "compression jpeg needs unsigned 8-bit samples, not VEC3_INT8"},
        {DataTypeId::UINT8, ImageInterpretation::BINARY, "jpeg", "compression jpeg needs unsigned 8-bit samples, not bilevel ones"},
        {uint4, ImageInterpretation::GRAYSCALE, "jpeg", "compression jpeg needs unsigned 8-bit samples, not UINT4"},
        {subByte(PrimitiveTypeId::UNSIGNED_INTEGER, 4, 3), ImageInterpretation::RGB, "none",
         "unsupported type VEC3_UINT4: its 3 components of 4 bits share bytes"},
        {subByte(PrimitiveTypeId::SIGNED_INTEGER, 12, 2), ImageInterpretation::GRAYSCALE, "lzw",
         "unsupported type VEC2_INT12: its 2 components of 12 bits share bytes"},
    };
    TempDir dir;
    const std::string path = dir.file("kept.tif");
    const std::vector<uint8_t> old = {'o', 'l', 'd'};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // The target is reset to three known bytes before each case, so any write, truncation or
        // replacement shows up as a change.
        tiff_test_files::writeBytes(path, old);
        FrameSpec spec;
        spec.type = c.type;
        spec.interpretation = c.interpretation;
        // Uses FrameSpec's default width and height with zero-filled pixels; each case is expected
        // to fail on its type, whatever the pixel values.
        spec.pixels.assign(spec.width * spec.height * uint64_t(c.type.byteCount()), 0);
        const auto view = frameView(spec);
        // The two non-JPEG cases are refused for their element layout, not the compression, so
        // they are checked through a whole write only.
        if (std::string(c.compression) != "jpeg") {
            EXPECT_EQ(errorOf([&] { writeFile(view, path, options({{"compression", c.compression}})); }), c.message);
            EXPECT_EQ(tiff_test_files::readBytes(path), old);
            continue;
        }
        // At open: no writer, nothing written.
        EXPECT_EQ(errorOf([&] { TiffWriter(view, path, "TIFF", options({{"compression", "jpeg"}})); }), c.message);
        EXPECT_EQ(tiff_test_files::readBytes(path), old);
        // Through setOption: the previous compression stays in force.
        TiffWriter writer(view, path, "TIFF", options({{"compression", "lzw"}}));
        EXPECT_EQ(errorOf([&] { writer.setOption("compression", dravel::VariantDataValueFactory::create("jpeg")); }),
                  c.message);
        // The writer opened with LZW still writes after the refused option, replacing the old
        // bytes with an LZW file.
        writer.writeAll();
        EXPECT_EQ(layoutOf(path).compression, COMPRESSION_LZW);
    }
}

TEST(TiffWriterPixelData, ElementTypesWithoutALayoutAreRefusedBeforeTheDestinationIsTouched)
{
    using dravel::PrimitiveTypeId;
    const auto type = [](PrimitiveTypeId primitive, uint8_t bits, uint8_t components = 1) {
        return dravel::DataType(primitive, components, bits);
    };
    const struct {
        dravel::DataType type;
        ImageInterpretation interpretation;
        const char* message;
    } cases[] = {
        {type(PrimitiveTypeId::UNSIGNED_INTEGER, 65), ImageInterpretation::GRAYSCALE,
         "unsupported type UINT65: samples of 65 bits, more than 64"},
        {type(PrimitiveTypeId::UNSIGNED_INTEGER, 100), ImageInterpretation::GRAYSCALE,
         "unsupported type UINT100: samples of 100 bits, more than 64"},
        {type(PrimitiveTypeId::UNSIGNED_INTEGER, 200), ImageInterpretation::UNKNOWN,
         "unsupported type UINT200: samples of 200 bits, more than 64"},
        {type(PrimitiveTypeId::UNSIGNED_INTEGER, 255), ImageInterpretation::GRAYSCALE,
         "unsupported type UINT255: samples of 255 bits, more than 64"},
        {type(PrimitiveTypeId::SIGNED_INTEGER, 128), ImageInterpretation::GRAYSCALE,
         "unsupported type INT128: samples of 128 bits, more than 64"},
        {type(PrimitiveTypeId::FLOATING_POINT, 72, 3), ImageInterpretation::RGB,
         "unsupported type VEC3_FLOAT72: samples of 72 bits, more than 64"},
        {type(PrimitiveTypeId::UNSIGNED_INTEGER, 65), ImageInterpretation::BINARY,
         "unsupported type UINT65: samples of 65 bits, more than 64"},
        {type(PrimitiveTypeId::UNSIGNED_INTEGER, 0), ImageInterpretation::GRAYSCALE,
         "unsupported type UINT0: its elements hold no sample"},
        {type(PrimitiveTypeId::UNSIGNED_INTEGER, 8, 0), ImageInterpretation::GRAYSCALE,
         "unsupported type VEC0_UINT8: its elements hold no sample"},
        {DataTypeId::UTF8_STRING, ImageInterpretation::GRAYSCALE, "unsupported type UTF8_STRING"},
        {type(PrimitiveTypeId::FLOATING_POINT, 12), ImageInterpretation::GRAYSCALE, "unsupported type FLOAT12"},
        {DataTypeId::FLOAT, ImageInterpretation::BINARY, "unsupported type FLOAT for binarization"},
        {type(PrimitiveTypeId::UNSIGNED_INTEGER, 24), ImageInterpretation::BINARY,
         "unsupported type UINT24 for binarization"},
        {type(PrimitiveTypeId::SIGNED_INTEGER, 4), ImageInterpretation::BINARY, "unsupported type INT4 for binarization"},
        {DataTypeId::VEC2_UINT8, ImageInterpretation::BINARY, "bilevel frames must have one component per element, not 2"},
    };
    TempDir dir;
    const std::string path = dir.file("kept.tif");
    const std::vector<uint8_t> old = {'o', 'l', 'd'};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        FrameSpec spec;
        spec.width = 5;
        spec.height = 3;
        spec.type = c.type;
        spec.interpretation = c.interpretation;
        // byteCount() sizes the buffer for every type, including the oversized ones and those with
        // no sample.
        spec.pixels.assign(spec.width * spec.height * uint64_t(c.type.byteCount()), 0xA5);
        // The refused frame comes second: not even the first is written.
        const auto frames = framesOf({grey(5, 3), frameView(spec)});

        tiff_test_files::writeBytes(path, old);
        EXPECT_EQ(errorOf([&] { writeFile(frames, path); }), c.message);
        EXPECT_EQ(tiff_test_files::readBytes(path), old);
        // Only kept.tif may remain in the directory; a temporary file left beside the target fails
        // the test.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "a file beside the target";

        // The same refusal through a stream: writeInit must raise it while the in-memory buffer is
        // still empty.
        const auto stream = dravel::StreamAccessFactory::createInMemory();
        TiffWriter writer(frames, stream, "TIFF", {});
        EXPECT_EQ(errorOf([&] { writer.writeInit(); }), c.message);
        EXPECT_EQ(stream->bufferSize(), 0u);
    }
}

// A tiled view whose first region read ends the write, once its size is known.
class FirstRegion : public ExtendedView {
public:
    using ExtendedView::ExtendedView;
    // Stores the region's size and throws, so the write stops at its first pixel read and the test
    // learns which block shape the writer chose. `size` stays empty if no region is ever read.
    void readRegion(const dravel::RegionXu64& region, void*) override
    {
        size = region.size();
        throw dravel::Error("first region seen");
    }
    dravel::VectorXu64 size;
};

TEST(TiffWriterPixelData, ASourceTilingOverTheTileLimitGivesStrips)
{
    const uint8_t zero[2] = {};
    const dravel::VectorXu64 shape{12288, 12288};
    auto frame = std::make_shared<FirstRegion>(dravel::ImageViewFactory::uniform(shape, DataTypeId::UINT16, zero));
    // The source tiling is one tile the size of the whole frame: 12288 x 12288 x 2 = 301989888
    // bytes. That exceeds the 268435456-byte tile limit, so the writer must not adopt it.
    frame->tiling = std::make_shared<TestTiling>(frame.get(), shape);
    const auto stream = dravel::StreamAccessFactory::createInMemory();
    EXPECT_EQ(errorOf([&] { TiffWriter(frame, stream, "TIFF", {}).writeAll(); }), "first region seen");
    ASSERT_EQ(frame->size.size(), 2u);
    EXPECT_EQ(frame->size[0], 12288u);
    // A full-width region shorter than the frame means strips were chosen.
    EXPECT_LT(frame->size[1], 12288u) << "a tile of 288 MiB was asked for";

    // A tile size asked for is refused.
    auto tiled = options({});
    // The same area given explicitly as a tile size is an error rather than a fallback to strips.
    tiled.setIntArray("tileSize", {12288, 12288});
    EXPECT_EQ(errorOf([&] { TiffWriter(frame, stream, "TIFF", tiled).writeAll(); }),
              "tiles of 12288 x 12288 pixels of UINT16 exceed the limit of 268435456 bytes a tile");
}

TEST(TiffWriterPixelData, TilesFollowTheSourceTilingWhenItSuitsEveryFrame)
{
    const struct {
        const char* name;
        dravel::VectorXu64 tileSize;
        uint64_t otherFrameWidth;
        uint32_t tileWidth; // 0: strips
    } cases[] = {
        {"suits", {32, 16}, 64, 32},
        {"wider than another frame", {512, 512}, 256, 0},
        {"zero side", {0, 16}, 64, 0},
        {"not a multiple of 16", {24, 16}, 64, 0},
        {"one side only", {32}, 64, 0},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto tiledFrame = std::make_shared<ExtendedView>(grey(600, 600));
        // Only the first frame has a source tiling. 512-wide tiles exceed the other frame's 256
        // columns, so strips are used. A side of 0, a side of 24 (not a multiple of 16), or a
        // one-element size also gives strips.
        tiledFrame->tiling = std::make_shared<TestTiling>(tiledFrame.get(), c.tileSize);
        const std::string path = dir.file("tiling.tif");
        writeFile(framesOf({tiledFrame, grey(c.otherFrameWidth, 600)}), path);
        EXPECT_EQ(layoutOf(path).tileWidth, c.tileWidth);
    }

    // forceStrips wins over a tile size given afterwards.
    TiffWriter writer(grey(64, 64), dir.file("forced.tif"), "TIFF", options({{"forceStrips", "true"}}));
    const int64_t size[] = {32, 32};
    // The tile size is set after construction, while forceStrips from the constructor's options is
    // still in force.
    writer.setOption("tileSize", dravel::VariantDataValueFactory::create(size, 2));
    writer.writeAll();
    EXPECT_EQ(layoutOf(dir.file("forced.tif")).tileWidth, 0u);
}

// Frames looked up by the writer are counted.
class CountingFrames : public dravel::MultiImageView {
public:
    explicit CountingFrames(std::vector<std::shared_ptr<dravel::ImageView>> frames) : m_frames(std::move(frames)) {}
    // Any extension lookup throws, so a writer that asked for one would fail this test.
    std::shared_ptr<dravel::Extension> extension(std::size_t) override { throw dravel::Error("no extension"); }
    dravel::MultiImageCapabilitySet capabilities() const override { return dravel::MultiImageCapability::READ; }
    uint64_t frameCount() const override { return m_frames.size(); }
    // Every call counts, repeated calls for the same index included; at() throws for an index past
    // the end.
    std::shared_ptr<dravel::ImageView> frame(uint64_t index) override
    {
        ++lookups;
        return m_frames.at(index);
    }
    std::shared_ptr<const dravel::MetadataNode> metadata() const override { return nullptr; }

    // Public so the test can read the count after the write.
    uint64_t lookups = 0;

private:
    std::vector<std::shared_ptr<dravel::ImageView>> m_frames;
};

TEST(TiffWriterPixelData, FrameExtentsAreWalkedOncePerWrite)
{
    // 40 frames of 32 x 32, each tiled 16 x 16 by its source, so each frame has 4 tiles.
    std::vector<std::shared_ptr<dravel::ImageView>> frames;
    for (int i = 0; i < 40; ++i) {
        auto frame = std::make_shared<ExtendedView>(grey(32, 32));
        frame->tiling = std::make_shared<TestTiling>(frame.get(), dravel::VectorXu64{16, 16});
        frames.push_back(frame);
    }
    const auto counting = std::make_shared<CountingFrames>(frames);
    const auto stream = dravel::StreamAccessFactory::createInMemory();
    TiffWriter(counting, stream, "TIFF", {}).writeAll();
    // One walk over the frames for their element types before anything is written, one for the
    // tile size, and each frame once more to write it.
    EXPECT_LE(counting->lookups, 3u * frames.size());
}

TEST(TiffWriterPixelData, SizesBeyondTheLimitsAreRefusedBeforeAnyAllocation)
{
    // The uniform views take their element from `zero`, 16 bytes, more than the 4-byte VEC4_UINT8
    // or any other type here needs.
    const uint8_t zero[16] = {};
    const struct {
        dravel::VectorXu64 shape;
        dravel::DataType type;
        std::vector<int64_t> tileSize;
        const char* message;
    } cases[] = {
        {{uint64_t(1) << 32, 1}, DataTypeId::UINT8, {},
         "frame of 4294967296 x 1 pixels exceeds the TIFF limit of 4294967295 per side"},
        {{1, uint64_t(1) << 32}, DataTypeId::UINT8, {},
         "frame of 1 x 4294967296 pixels exceeds the TIFF limit of 4294967295 per side"},
        {{uint64_t(1) << 31, 1}, DataTypeId::VEC3_UINT8, {},
         "a row of 2147483648 pixels of VEC3_UINT8 exceeds the TIFF limit of 4294967295 bytes"},
        {{16384, 16384}, DataTypeId::VEC4_UINT8, {16384, 16384},
         "tiles of 16384 x 16384 pixels of VEC4_UINT8 exceed the limit of 268435456 bytes a tile"},
    };
    // A side of 2^32 is one past the 32-bit maximum 4294967295. 2^31 pixels of 3 bytes make a
    // 6442450944-byte row. 16384 x 16384 x 4 = 1073741824 bytes a tile is four times the 268435456
    // limit.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        FrameSpec spec;
        spec.type = c.type;
        spec.interpretation = c.type.elementCount() == 1 ? ImageInterpretation::GRAYSCALE : ImageInterpretation::RGB;
        // The pixels come from a uniform view; fromImageView adds the spec's properties so the
        // writer sees the intended interpretation.
        const auto view = dravel::ImageViewFactory::fromImageView(dravel::ImageViewFactory::uniform(c.shape, c.type, zero),
                                                                  propertiesOf(spec), nullptr);
        auto given = options({});
        if (!c.tileSize.empty())
            given.setIntArray("tileSize", c.tileSize);
        const auto stream = dravel::StreamAccessFactory::createInMemory();
        // Only InvalidArgument is caught, so another exception type escapes and fails the test,
        // and a write that succeeds is reported by ADD_FAILURE.
        try {
            TiffWriter(view, stream, "TIFF", given).writeAll();
            ADD_FAILURE() << "no error";
        } catch (const dravel::InvalidArgument& error) {
            EXPECT_STREQ(error.what(), c.message);
        }
    }
}

} // namespace
