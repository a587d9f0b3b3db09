// The TIFF writer's construction: input views, destinations, options at open and setOption,
// and the order of its write steps.

#include "extractor_LogCapture.h"
#include "handle_TestStreams.h"
#include "writer_Support.h"

#include <dravel/VariantDataValue.h>

#include <tiffio.h>

namespace {

using namespace writer_test;
using dravel::VariantDataValueFactory;

std::shared_ptr<dravel::ImageView> image(uint64_t width = 64, uint64_t height = 48)
{
    FrameSpec spec;
    spec.width = width;
    spec.height = height;
    return frameView(spec);
}

// Each case pairs one option map with the exact text the constructor must throw, so any change to
// a writer message makes this test fail.
TEST(TiffWriterOptions, RefusedOptionsAtOpenSayWhy)
{
    const struct {
        std::map<std::string, std::string> given;
        const char* message;
    } cases[] = {
        {{{"compression", "LZW"}}, "unsupported compression codec LZW"},
        {{{"compression", "deflate"}}, "unsupported compression codec deflate"},
        {{{"tileSize", "16,16,16"}}, "tileSize must be a 2D vector"},
        {{{"tileSize", "16"}}, "tileSize must be a 2D vector"},
        {{{"tileSize", "0,16"}}, "tileSize components must be positive non-null values"},
        {{{"tileSize", "-16,16"}}, "tileSize components must be positive non-null values"},
        {{{"tileSize", "24,32"}},
         "tileSize is not valid. Cannot be bigger than whole image. Components must be multiples of 16."},
        {{{"tileSize", "64,64"}},
         "tileSize is not valid. Cannot be bigger than whole image. Components must be multiples of 16."},
        {{{"lutPolicy", "3"}}, "lutPolicy must be between 0 and 2"},
        {{{"lutPolicy", "-1"}}, "lutPolicy must be between 0 and 2"},
        // Every key is looked at, whatever came before it.
        {{{"compression", "lzw"}, {"lutPolicy", "5"}}, "lutPolicy must be between 0 and 2"},
    };
    // A constructor that returns is reported as a failure, and only dravel::InvalidArgument is
    // caught, so any other exception type escapes and also fails the test.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        try {
            // The options are checked in the constructor, so no write step is called and the path
            // is never written.
            TiffWriter writer(image(), "unused.tif", "TIFF", options(c.given));
            ADD_FAILURE() << "no error";
        } catch (const dravel::InvalidArgument& error) {
            EXPECT_STREQ(error.what(), c.message);
        }
    }
}

// The lower-case "lzw" is accepted while "LZW" is refused in the case table above, so codec names
// are matched with their case; the "unknown" key does not stop the write, and 32 by 16 fits the 64
// by 48 frame.
TEST(TiffWriterOptions, EveryKeyGivenAtOpenTakesEffect)
{
    TempDir dir;
    const std::string path = dir.file("all.tif");
    auto given = options({{"compression", "lzw"}, {"bigtiff", "true"}, {"tileSize", "32,16"}, {"unknown", "1"}});
    writeFile(image(), path, given);
    const StoredLayout layout = layoutOf(path);
    EXPECT_EQ(layout.compression, COMPRESSION_LZW);
    EXPECT_TRUE(layout.bigTiff);
    EXPECT_EQ(layout.tileWidth, 32u);
    EXPECT_EQ(layout.tileLength, 16u);

    // forceStrips wins over a tile size.
    given.setBool("forceStrips", true);
    writeFile(image(), path, given);
    EXPECT_EQ(layoutOf(path).tileWidth, 0u);
}

TEST(TiffWriterOptions, KeysTheWriterDoesNotUseAreNamedInOneWarning)
{
    const std::string warning = "warning: options not used by the TIFF writer: ";
    // The expected names are joined by ", " in sorted key order, and keys are matched with their
    // case, so "TileSize" counts as unused while "tileSize" does not.
    const struct {
        std::map<std::string, std::string> given;
        std::string unused; // "" when every key is the writer's
    } cases[] = {
        {{{"compresion", "lzw"}, {"colour", "blue"}, {"quality", "200"}}, "colour, compresion, quality"},
        {{{"compression", "lzw"}, {"TileSize", "16,16"}}, "TileSize"},
        {{{"compression", "lzw"}, {"bigtiff", "true"}, {"tileSize", "16,16"}, {"forceStrips", "true"}, {"lutPolicy", "1"}},
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.unused);
        // A fresh capture per case keeps warning counts from one construction out of the next.
        LogCapture log(linkedPluginLogger());
        TiffWriter writer(image(), "unused.tif", "TIFF", options(c.given));
        // However many keys go unused, exactly one warning is expected, and none when the writer's
        // five keys are all that is given.
        EXPECT_EQ(log.countLevel("warning"), c.unused.empty() ? 0 : 1);
        if (!c.unused.empty()) {
            EXPECT_EQ(log.count(warning + c.unused), 1);
        }
    }
}

TEST(TiffWriterOptions, SetOptionAppliesToLaterFramesAndRefusesWhatItCannotChange)
{
    TempDir dir;
    const std::string path = dir.file("set.tif");
    TiffWriter writer(image(), path, "TIFF", {});
    // setOption takes VariantDataValues: a string for compression and a two-element int64 array
    // for tileSize.
    writer.setOption("compression", VariantDataValueFactory::create("packbits"));
    const int64_t tile[] = {32, 32};
    writer.setOption("tileSize", VariantDataValueFactory::create(tile, 2));
    // lutPolicy is refused by setOption even with 1, a value the constructor takes at open.
    EXPECT_EQ(errorOf([&] { writer.setOption("lutPolicy", VariantDataValueFactory::create(int64_t(1))); }),
              "unsupported option lutPolicy");
    EXPECT_EQ(errorOf([&] { writer.setOption("compression", VariantDataValueFactory::create("zip")); }),
              "unsupported compression codec zip");
    EXPECT_EQ(errorOf([&] { writer.setOption("tileSize", VariantDataValueFactory::create(int64_t(16))); }),
              "tileSize must be a 2D vector");
    // 512 by 512 is larger than the 64 by 48 frame, so it fails the whole-image check even though
    // both components are multiples of 16.
    const int64_t tooLarge[] = {512, 512};
    EXPECT_EQ(errorOf([&] { writer.setOption("tileSize", VariantDataValueFactory::create(tooLarge, 2)); }),
              "tileSize is not valid. Cannot be bigger than whole image. Components must be multiples of 16.");
    const int64_t zero[] = {0, 16};
    EXPECT_EQ(errorOf([&] { writer.setOption("tileSize", VariantDataValueFactory::create(zero, 2)); }),
              "tileSize components must be positive non-null values");

    writer.writeInit();
    // Too late for this file: the kind of file is chosen when it is opened.
    writer.setOption("bigtiff", VariantDataValueFactory::create(int64_t(1)));
    writer.writeData();
    writer.writeFinish();
    // The refused sizes left the accepted one in force.
    const StoredLayout layout = layoutOf(path);
    EXPECT_EQ(layout.compression, COMPRESSION_PACKBITS);
    EXPECT_EQ(layout.tileWidth, 32u);
    EXPECT_EQ(layout.tileLength, 32u);
    // The bigtiff option set after writeInit did not change this file.
    EXPECT_FALSE(layout.bigTiff);

    // Written anew from its start, now as BigTIFF and in strips.
    writer.setOption("forceStrips", VariantDataValueFactory::create(int64_t(1)));
    // After writeAll the file reads back as BigTIFF in strips, so the bigtiff value set after the
    // earlier writeInit takes effect when writeAll opens the file again; one frame means the
    // earlier content was not kept.
    writer.writeAll();
    EXPECT_TRUE(layoutOf(path).bigTiff);
    EXPECT_EQ(layoutOf(path).tileWidth, 0u);
    EXPECT_EQ(readFrames(path).size(), 1u);
}

TEST(TiffWriterOptions, InputViewsOfTwoOrThreeDimensionsOrFramesAreTaken)
{
    const auto type = dravel::DataType(dravel::DataTypeId::UINT8);
    // A 1-D shape and a 4-D shape are both refused with the same message.
    for (const dravel::VectorXu64& shape : {dravel::VectorXu64{8}, dravel::VectorXu64{8, 8, 2, 2}}) {
        const auto view = dravel::ImageViewFactory::allocate(shape, type);
        EXPECT_EQ(errorOf([&] { TiffWriter(view, "unused.tif", "TIFF", {}); }),
                  "image views with a dimension count over 4 are not supported");
    }
    // A View whose extension returns null for every index, used to reach the writer's refusal of
    // an unsupported input view type.
    class NeitherView : public dravel::View {
    public:
        std::shared_ptr<dravel::Extension> extension(std::size_t) override { return nullptr; }
    };
    EXPECT_EQ(errorOf([&] { TiffWriter(std::make_shared<NeitherView>(), "unused.tif", "TIFF", {}); }),
              "input view type not supported");

    // A 3-D view: one directory per slice, in slice order.
    TempDir dir;
    // At 5 by 4 UINT8 each slice is 20 bytes, and the volume is 60 bytes.
    const dravel::VectorXu64 shape{5, 4, 3};
    const auto volume = dravel::ImageViewFactory::allocate(shape, type);
    const auto bytes = patternBytes(5 * 4 * 3, type);
    volume->writeRegion(dravel::RegionXu64::createFullRegion(shape), bytes.data());
    writeFile(volume, dir.file("volume.tif"));
    const auto frames = readFrames(dir.file("volume.tif"));
    ASSERT_EQ(frames.size(), 3u);
    // Slice z must hold bytes z*20 up to (z+1)*20, e.g. slice 2 holds bytes 40 to 59.
    for (std::size_t z = 0; z < 3; ++z)
        EXPECT_EQ(pixelsOf(frames[z]), std::vector<uint8_t>(bytes.begin() + z * 20, bytes.begin() + (z + 1) * 20));
}

TEST(TiffWriterOptions, StreamDestinationsNeedWriteAtOpenAndReadSeekAtWriteInit)
{
    using dravel::StreamAccessCapability;
    // READ | WRITE | SEEK: the file is in the stream.
    const auto stream = dravel::StreamAccessFactory::createInMemory();
    // The temporary writer runs every write step on the in-memory stream, which has read, write
    // and seek.
    TiffWriter(image(), stream, "TIFF", {}).writeAll();
    ASSERT_GT(stream->bufferSize(), 64u * 48u);
    const auto bytes = static_cast<const uint8_t*>(stream->buffer());
    // "II" marks little-endian byte order and is followed by the TIFF magic number 42, the '*'
    // byte.
    EXPECT_EQ(std::string(bytes, bytes + 4), std::string("II*\0", 4));
    // The stream is rewound so the selector reads the header from offset 0.
    stream->seek(0, dravel::SeekOrigin::BEGIN);
    const auto back = dravel::ImageViewProvider::toImage(TiffSelector::select(stream, "TIFF", {}));
    ASSERT_TRUE(back);
    EXPECT_EQ(pixelsOf(back), pixelsOf(image()));

    auto writeOnly = TestStream::fromBytes({});
    // With write and seek but no read, construction succeeds and the refusal only comes from
    // writeInit, where the TIFF handle is set up.
    writeOnly->m_capabilities = dravel::StreamAccessCapabilitySet(StreamAccessCapability::WRITE_SEEK);
    TiffWriter writer(image(), writeOnly, "TIFF", {});
    EXPECT_EQ(errorOf([&] { writer.writeInit(); }), "Invalid stream used to initialize TIFF handle");

    auto readOnly = TestStream::fromBytes({});
    // With read and seek but no write, the constructor itself refuses the stream.
    readOnly->m_capabilities = dravel::StreamAccessCapabilitySet(StreamAccessCapability::READ_SEEK);
    try {
        TiffWriter(image(), readOnly, "TIFF", {});
        ADD_FAILURE() << "no error";
    } catch (const dravel::InvalidArgument& error) {
        EXPECT_STREQ(error.what(), "output stream must support WRITE capability");
    }
}

TEST(TiffWriterOptions, WritingDataNeedsAnOpenFile)
{
    TempDir dir;
    TiffWriter writer(image(), dir.file("steps.tif"), "TIFF", {});
    EXPECT_EQ(errorOf([&] { writer.writeData(); }), "writeInit must be called before writeData");
    writer.writeInit();
    writer.writeData();
    writer.writeFinish();
    // After writeFinish, writeData is refused again as before writeInit, while a second
    // writeFinish raises nothing, since errorOf gives an empty string.
    EXPECT_EQ(errorOf([&] { writer.writeData(); }), "writeInit must be called before writeData");
    EXPECT_EQ(errorOf([&] { writer.writeFinish(); }), "");
    EXPECT_EQ(writer.name(), "TiffPlugin");
    EXPECT_EQ(writer.version(), "4.2.0");
}

} // namespace
