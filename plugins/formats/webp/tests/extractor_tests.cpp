// WebPExtractor: shape, type, metadata chunks, origin, region reads and refusals.
#include "WebPExtractor.h"
#include "WebPTestSupport.h"

#include <dravel/Extensions.h>
#include <dravel/Factories.h>

#include <gtest/gtest.h>

using namespace webptest;

namespace {

// Tests the extractor on files encoded in memory by the support helpers: shape, type and
// properties for each kind of source, region reads against sub-blocks of a full read, the metadata
// chunks it lists, how many stream bytes it takes, and the messages of its refusals. readAll and
// readRegion fill their buffers with 0xEE first, so bytes a read leaves alone stay visible, and
// subBlock cuts the expected region out of a full read. setVp8xFlag, cutInMetadata, rowWiseAlpha
// and alphaFilter build or inspect the altered and filtered files some tests need.
constexpr int WIDTH = 37, HEIGHT = 23;

std::shared_ptr<WebPExtractor> openBytes(const Bytes& bytes)
{
    return std::make_shared<WebPExtractor>(memoryStream(bytes), "WEBP", sorvex::OptionMap());
}

Bytes readAll(dravel::ImageView& view)
{
    const auto full = dravel::RegionXu64::createFullRegion(view.shape());
    // byteCount is the size of one element, so a full 37 x 23 RGBA read takes 851 x 4 = 3404
    // bytes.
    Bytes out(full.elementCount() * view.dataType().byteCount(), 0xEE);
    view.readRegion(full, out.data());
    return out;
}

Bytes readRegion(dravel::ImageView& view, uint64_t x, uint64_t y, uint64_t w, uint64_t h)
{
    Bytes out(w * h * view.dataType().byteCount(), 0xEE);
    view.readRegion(dravel::RegionXu64({x, y}, {w, h}), out.data());
    return out;
}

Bytes subBlock(const Bytes& image, uint64_t width, std::size_t elementSize, uint64_t x, uint64_t y, uint64_t w, uint64_t h)
{
    Bytes out;
    for (uint64_t row = y; row < y + h; ++row) {
        // Rows are copied one by one from a row-major image; with width 37, 4-byte elements, x 3
        // and row 9, the row starts at (9 * 37 + 3) * 4 = 1344.
        const auto begin = image.begin() + long(((row * width) + x) * elementSize);
        out.insert(out.end(), begin, begin + long(w * elementSize));
    }
    return out;
}

// Header of an extended file; flags at byte 20.
void setVp8xFlag(Bytes& bytes, uint8_t flag)
{
    // The first chunk begins after the 12-byte RIFF header; only a VP8X chunk there has the flag
    // byte, which follows its 4-byte tag and 4-byte size.
    ASSERT_EQ(std::string(bytes.begin() + 12, bytes.begin() + 16), "VP8X");
    bytes[20] |= flag;
}

// `file` without its last 100 bytes.
Bytes cutInMetadata(Bytes file)
{
    file.erase(file.end() - 100, file.end());
    return file;
}

// RGBA samples whose alpha changes from row to row far more than along a row: libwebp codes it
// with the horizontal filter, whose first column is predicted from the row above.
Bytes rowWiseAlpha(int width, int height)
{
    Bytes rgba = pattern(width, height, 4, 11);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) rgba[(std::size_t(y) * width + x) * 4 + 3] = static_cast<uint8_t>((y * 97 + x / 8) % 256);
    return rgba;
}

// The filtering method of the file's ALPH chunk (bits 2-3 of its first byte), -1 without one.
int alphaFilter(const Bytes& file)
{
    const std::string text(file.begin(), file.end());
    const auto at = text.find("ALPH");
    // The payload starts 8 bytes after the tag, past the tag and the 4-byte chunk size; the first
    // "ALPH" found anywhere in the bytes is taken.
    return at == std::string::npos ? -1 : (file[at + 8] >> 2) & 3;
}

std::vector<std::string> childKeys(const dravel::ImageView& view)
{
    std::vector<std::string> keys;
    for (const auto& child : *view.metadata()) keys.push_back(child->key());
    return keys;
}

} // namespace

TEST(WebPExtractor, ReportsShapeTypePropertiesAndOriginOfEachSource)
{
    TempDir dir;
    // RGB and RGBA files are each read through a path, a stream and random-access storage; only
    // the path reports the DRIVE origin.
    for (const int components : {3, 4}) {
        SCOPED_TRACE(components);
        const Bytes samples = pattern(WIDTH, HEIGHT, components);
        const Bytes file = encodeWebP(samples, WIDTH, HEIGHT, components);
        writeFile(dir.file("image.webp"), file);
        struct Source {
            const char* name;
            std::shared_ptr<WebPExtractor> view;
            dravel::ViewDataOrigin origin;
        };
        const std::vector<Source> sources = {
            {"path", std::make_shared<WebPExtractor>(dir.file("image.webp"), "WEBP", sorvex::OptionMap()), dravel::ViewDataOrigin::DRIVE},
            {"stream", openBytes(file), dravel::ViewDataOrigin::UNKNOWN},
            {"storage",
             std::make_shared<WebPExtractor>(dravel::RandomAccessFactory::fromStream(memoryStream(file)), "WEBP", sorvex::OptionMap()),
             dravel::ViewDataOrigin::UNKNOWN},
        };
        for (const auto& source : sources) {
            SCOPED_TRACE(source.name);
            auto& view = *source.view;
            EXPECT_EQ(view.shape(), (dravel::VectorXu64{WIDTH, HEIGHT}));
            EXPECT_EQ(view.dataType(), components == 4 ? dravel::DataTypeId::VEC4_UINT8 : dravel::DataTypeId::VEC3_UINT8);
            EXPECT_TRUE(view.capabilities().has(dravel::ImageCapability::READ));
            EXPECT_FALSE(view.capabilities().has(dravel::ImageCapability::WRITE));
            const auto& info = view.properties()->imageInfo();
            EXPECT_EQ(info.interpretation(), dravel::ImageInterpretation::RGB);
            EXPECT_EQ(info.hasAlpha(), components == 4);
            EXPECT_EQ(info.axesInterpretation(), dravel::ImageType(dravel::ImageTypeId::IMAGE));
            EXPECT_EQ(view.metadata()->key(), "root");
            EXPECT_EQ(view.metadata()->childCount(), 0U);
            const auto origin = view.viewOrigin();
            EXPECT_EQ(origin->displayName(), "WebPPlugin Extractor");
            EXPECT_EQ(origin->dataOrigin(), source.origin);
            // An extension the view does not have is refused with this message.
            EXPECT_EQ(errorOf([&] { view.extension(1); }), "Extension 1 not found");
            EXPECT_EQ(readAll(view), samples) << "lossless files read back exactly";
        }
    }
}

TEST(WebPExtractor, RegionsAtEveryOriginParityEqualTheSubBlockOfAFullRead)
{
    const Bytes rgba = pattern(WIDTH, HEIGHT, 4, 3);
    struct Case {
        const char* name;
        Bytes file;
    };
    const std::vector<Case> files = {
        {"lossless RGBA", encodeWebP(rgba, WIDTH, HEIGHT, 4)},
        {"lossy RGB", encodeWebP(gradient(WIDTH, HEIGHT), WIDTH, HEIGHT, 3, 70.0f)},
        {"lossy RGBA", encodeWebP(rgba, WIDTH, HEIGHT, 4, 50.0f)},
    };
    struct Box {
        uint64_t x, y, w, h;
    };
    std::vector<Box> boxes;
    // 4 origin rows times 4 origin columns, odd and even, times 3 sizes give 48 boxes; the third
    // size runs to the bottom-right corner, e.g. 26 x 16 from {11, 7}.
    for (uint64_t oy : {0, 1, 6, 7})
        for (uint64_t ox : {0, 1, 10, 11})
            for (const auto& size : std::vector<std::pair<uint64_t, uint64_t>>{{1, 1}, {5, 3}, {WIDTH - ox, HEIGHT - oy}})
                boxes.push_back({ox, oy, size.first, size.second});
    boxes.push_back({0, 22, WIDTH, 1});  // last row
    boxes.push_back({36, 0, 1, HEIGHT}); // last column
    for (const auto& file : files) {
        SCOPED_TRACE(file.name);
        const Bytes full = readAll(*openBytes(file.file));
        const std::size_t elementSize = openBytes(file.file)->dataType().byteCount();
        auto kept = openBytes(file.file); // read again and again: later reads come from its decoded image
        for (const auto& box : boxes) {
            SCOPED_TRACE(::testing::Message() << box.x << "," << box.y << " " << box.w << "x" << box.h);
            const Bytes expected = subBlock(full, WIDTH, elementSize, box.x, box.y, box.w, box.h);
            // Each box is read once by a new view and once by the kept view, so both a first read
            // and later reads of one view are checked.
            EXPECT_EQ(readRegion(*openBytes(file.file), box.x, box.y, box.w, box.h), expected);
            EXPECT_EQ(readRegion(*kept, box.x, box.y, box.w, box.h), expected);
        }
        Bytes element(elementSize);
        // Single-element reads must agree too, at an inner element and at the last one, {36, 22}.
        openBytes(file.file)->read({11, 7}, element.data());
        EXPECT_EQ(element, subBlock(full, WIDTH, elementSize, 11, 7, 1, 1));
        kept->read({36, 22}, element.data());
        EXPECT_EQ(element, subBlock(full, WIDTH, elementSize, 36, 22, 1, 1));
    }
}

TEST(WebPExtractor, RegionsBelowTheTopOfAFilteredAlphaPlaneEqualTheWholeRead)
{
    // libwebp filters only compressed alpha.
    const Bytes file = encodeLossyAlpha(rowWiseAlpha(WIDTH, HEIGHT), WIDTH, HEIGHT, 2, 1);
    // ASSERT stops here if the encoder chose another filter, since the regions below would then
    // not exercise the horizontal one.
    ASSERT_EQ(alphaFilter(file), 1) << "the fixture's alpha is not filtered horizontally";
    const Bytes full = readAll(*openBytes(file));
    // All origins lie below row 0, one in column 0, whose alpha is predicted from the row above;
    // {11, 22} is on the last row and gets a 5 x 1 region.
    for (const auto& [x, y] : std::vector<std::pair<uint64_t, uint64_t>>{{3, 9}, {0, 2}, {4, 1}, {11, 22}}) {
        SCOPED_TRACE(::testing::Message() << "region at " << x << "," << y);
        const uint64_t w = std::min<uint64_t>(5, WIDTH - x), h = std::min<uint64_t>(5, HEIGHT - y);
        EXPECT_EQ(readRegion(*openBytes(file), x, y, w, h), subBlock(full, WIDTH, 4, x, y, w, h));
    }
}

TEST(WebPExtractor, ReadingInRowBandsGivesTheWholeImage)
{
    const Bytes file = encodeWebP(gradient(64, 48), 64, 48, 3, 80.0f);
    const Bytes full = readAll(*openBytes(file));
    auto view = openBytes(file);
    Bytes bands;
    // 48 rows in bands of 3 give 16 reads from one view; their concatenation, and then a full read
    // from the same view, must equal a full read of a new one.
    for (uint64_t y = 0; y < 48; y += 3) {
        const Bytes band = readRegion(*view, 0, y, 64, 3);
        bands.insert(bands.end(), band.begin(), band.end());
    }
    EXPECT_EQ(bands, full);
    EXPECT_EQ(readAll(*view), full);
}

TEST(WebPExtractor, RefusesRegionsOutsideTheImageAndReadsNothingForAnEmptyOne)
{
    auto view = openBytes(encodeWebP(pattern(WIDTH, HEIGHT, 3), WIDTH, HEIGHT, 3));
    Bytes buffer(WIDTH * HEIGHT * 3, 0xEE);
    // Each region overruns by one: a column past the right edge, a start on row 23, a height of
    // 24, and a third dimension the image lacks.
    const std::vector<dravel::RegionXu64> outside = {
        dravel::RegionXu64({1, 0}, {WIDTH, 1}),
        dravel::RegionXu64({0, HEIGHT}, {1, 1}),
        dravel::RegionXu64({0, 0}, {1, HEIGHT + 1}),
        dravel::RegionXu64({0, 0, 0}, {1, 1, 1}),
    };
    for (const auto& region : outside)
        EXPECT_EQ(errorOf<dravel::InvalidArgument>([&] { view->readRegion(region, buffer.data()); }), "Required region out of image bounds");
    // A region of height 0 is accepted and writes nothing, so the buffer keeps its 0xEE fill.
    view->readRegion(dravel::RegionXu64({3, 3}, {0, 5}), buffer.data());
    EXPECT_EQ(buffer, Bytes(buffer.size(), 0xEE));
}

TEST(WebPExtractor, TellsWhichMetadataChunksArePresentInTheirOrder)
{
    const Bytes image = encodeWebP(pattern(WIDTH, HEIGHT, 4), WIDTH, HEIGHT, 4);
    struct Case {
        std::string icc, exif, xmp;
        std::vector<std::string> keys;
    };
    // Only the chunks present are listed, as ICCP, EXIF and XMP in that order.
    const std::vector<Case> cases = {
        {"icc-profile", "Exif\0\0MM", "<x:xmpmeta/>", {"ICCP", "EXIF", "XMP"}},
        {"", "exif", "", {"EXIF"}},
        {"", "", "<x:xmpmeta/>", {"XMP"}},
        {"icc", "", "xmp", {"ICCP", "XMP"}},
    };
    for (const auto& c : cases) {
        const Bytes file = withChunks(image, c.icc, c.exif, c.xmp);
        EXPECT_EQ(childKeys(*openBytes(file)), c.keys);
    }
    // Announced by the header but absent.
    Bytes announced = withChunks(image, "", "exif", "");
    // 0x20 and 0x04 are set on a file holding only EXIF; flags without their chunks add nothing to
    // the listing.
    setVp8xFlag(announced, 0x20 | 0x04);
    EXPECT_EQ(childKeys(*openBytes(announced)), std::vector<std::string>{"EXIF"});
    // Present but not announced.
    Bytes unannounced = withChunks(image, "icc", "", "");
    // Clearing 0x20 on a file with an ICC chunk hides that chunk, so the profile is listed only
    // when the header announces it.
    unannounced[20] &= static_cast<uint8_t>(~0x20);
    EXPECT_TRUE(childKeys(*openBytes(unannounced)).empty());
}

TEST(WebPExtractor, FindsChunksFromTheirHeadersWithoutReadingTheImageData)
{
    // A large incompressible image between the header and the EXIF chunk.
    const Bytes image = encodeWebP(pattern(512, 512, 4, 9), 512, 512, 4);
    const Bytes file = withChunks(image, "", std::string(100, 'e'), "<x/>");
    // The image must be large enough that reading through it would exceed the 10000-byte bound
    // checked below.
    ASSERT_GT(file.size(), 500000U);
    auto stream = std::make_shared<TestStream>(memoryStream(file));
    auto view = std::make_shared<WebPExtractor>(stream, "WEBP", sorvex::OptionMap());
    EXPECT_EQ(childKeys(*view), (std::vector<std::string>{"EXIF", "XMP"}));
    // Under 10000 bytes means the image payload was stepped over by its chunk size to reach EXIF
    // and XMP.
    EXPECT_LT(stream->bytesRead, 10000U);
}

TEST(WebPExtractor, AReadTakesOnlyTheImagesChunksFromTheStream)
{
    // Odd-sized metadata of 3 MiB: an ICC profile comes before the image, XMP after it.
    const std::string big((3 << 20) + 1, 'm');
    // 3 MiB + 1 is odd, so each of these metadata chunks also carries a RIFF padding byte.
    const std::vector<std::pair<const char*, Bytes>> images = {
        {"lossless RGBA", encodeWebP(pattern(WIDTH, HEIGHT, 4), WIDTH, HEIGHT, 4)},
        {"lossy RGB", encodeWebP(gradient(WIDTH, HEIGHT), WIDTH, HEIGHT, 3, 70.0f)},
        {"lossy RGBA, filtered alpha", encodeLossyAlpha(rowWiseAlpha(WIDTH, HEIGHT), WIDTH, HEIGHT, 2, 1)},
    };
    for (const auto& [name, image] : images) {
        const Bytes full = readAll(*openBytes(image));
        const std::size_t elementSize = full.size() / (WIDTH * HEIGHT);
        const std::vector<std::pair<const char*, Bytes>> files = {
            {"ICC profile before", withChunks(image, big, "", "")},
            {"XMP after", withChunks(image, "", "", big)},
            {"both", withChunks(image, big, "exif", big)},
        };
        for (const auto& [placement, file] : files) {
            SCOPED_TRACE(::testing::Message() << name << ", " << placement);
            auto stream = std::make_shared<TestStream>(memoryStream(file));
            auto view = std::make_shared<WebPExtractor>(stream, "WEBP", sorvex::OptionMap());
            // A read may take the image plus 100 bytes of headers, far below the 3 MiB of
            // metadata, so passing through a metadata chunk fails the bound.
            const uint64_t limit = image.size() + 100;
            // The count restarts after construction, so only reads are measured, not the probe.
            stream->bytesRead = 0;
            EXPECT_EQ(readAll(*view), full);
            EXPECT_LT(stream->bytesRead, limit);
            for (int read = 0; read < 2; ++read) { // the second one decodes the whole image and keeps it
                stream->bytesRead = 0;
                EXPECT_EQ(readRegion(*view, 3, 9, 5, 5), subBlock(full, WIDTH, elementSize, 3, 9, 5, 5));
                EXPECT_LT(stream->bytesRead, limit);
            }
        }
    }
}

TEST(WebPExtractor, ProbesFromTheFirstByteWhateverTheStreamHandsOut)
{
    const Bytes samples = pattern(WIDTH, HEIGHT, 3);
    const Bytes file = withChunks(encodeWebP(samples, WIDTH, HEIGHT, 3), "icc", "", "");
    // A few bytes a read: the probe gathers them.
    auto trickle = std::make_shared<TestStream>(memoryStream(file));
    // Each read of the stream hands out at most 7 bytes.
    trickle->maxRead = 7;
    auto view = std::make_shared<WebPExtractor>(trickle, "WEBP", sorvex::OptionMap());
    EXPECT_EQ(view->shape(), (dravel::VectorXu64{WIDTH, HEIGHT}));
    EXPECT_EQ(readAll(*view), samples);
    // A stream handed over at its end.
    auto atEnd = memoryStream(file);
    // The stream is handed over at its end, so the extractor must seek back to the first byte
    // itself.
    atEnd->seek(0, dravel::SeekOrigin::END);
    view = std::make_shared<WebPExtractor>(atEnd, "WEBP", sorvex::OptionMap());
    EXPECT_EQ(childKeys(*view), std::vector<std::string>{"ICCP"});
    EXPECT_EQ(readAll(*view), samples);
}

TEST(WebPExtractor, RefusesSourcesItCannotReadFromTheStart)
{
    const Bytes file = encodeWebP(pattern(WIDTH, HEIGHT, 3), WIDTH, HEIGHT, 3);
    const sorvex::OptionMap options;
    auto unseekable = std::make_shared<TestStream>(memoryStream(file));
    unseekable->without = dravel::StreamAccessCapability::SEEK;
    EXPECT_EQ(errorOf([&] { WebPExtractor(unseekable, "WEBP", options); }),
              "WebP source must support READ and SEEK: every read starts from its first byte");
    auto unreadable = std::make_shared<TestStream>(memoryStream(file));
    unreadable->without = dravel::StreamAccessCapability::READ;
    EXPECT_EQ(errorOf([&] { WebPExtractor(unreadable, "WEBP", options); }),
              "WebP source must support READ and SEEK: every read starts from its first byte");
    // Both constructors, from a stream and from random access, refuse a null source with the same
    // InvalidArgument.
    EXPECT_EQ(errorOf<dravel::InvalidArgument>([&] { WebPExtractor(std::shared_ptr<dravel::StreamAccess>(), "WEBP", options); }),
              "WebP source stream is null");
    EXPECT_EQ(errorOf<dravel::InvalidArgument>([&] { WebPExtractor(std::shared_ptr<dravel::RandomAccess>(), "WEBP", options); }),
              "WebP source stream is null");
}

TEST(WebPExtractor, RefusesFilesWithoutAReadableHeader)
{
    const Bytes file = encodeWebP(pattern(WIDTH, HEIGHT, 3), WIDTH, HEIGHT, 3);
    // An empty file, a file cut after 20 bytes and 300 bytes of 'x' all fail at construction with
    // the same message.
    const std::vector<std::pair<const char*, Bytes>> cases = {
        {"empty", {}},
        {"20 bytes", Bytes(file.begin(), file.begin() + 20)},
        {"not WebP", Bytes(300, 'x')},
    };
    for (const auto& [name, bytes] : cases)
        EXPECT_EQ(errorOf([&] { openBytes(bytes); }), "Problem occured during retrieving image informations") << name;
}

TEST(WebPExtractor, ATruncatedOrAnimatedFileFailsEveryReadInsteadOfGivingPartialPixels)
{
    const Bytes lossless = encodeWebP(pattern(64, 48, 4), 64, 48, 4);
    const Bytes lossy = encodeWebP(gradient(64, 48), 64, 48, 3, 80.0f);
    const std::vector<std::pair<const char*, Bytes>> cases = {
        {"lossless cut in half", Bytes(lossless.begin(), lossless.begin() + long(lossless.size() / 2))},
        {"lossy cut in half", Bytes(lossy.begin(), lossy.begin() + long(lossy.size() / 2))},
        {"lossy cut after its header", Bytes(lossy.begin(), lossy.begin() + 40)},
        {"animated", animated(64, 48)},
        {"cut in the metadata after the image", cutInMetadata(withChunks(lossy, "", "", std::string(1000, 'x')))},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        auto view = openBytes(bytes);
        // The shape comes from the header, so the view opens; only reads fail.
        EXPECT_EQ(view->shape(), (dravel::VectorXu64{64, 48}));
        Bytes buffer(64 * 48 * 4);
        // A full read and small regions near the top and the bottom, at odd and even origins, must
        // each throw rather than return part of the image.
        const std::vector<dravel::RegionXu64> regions = {
            dravel::RegionXu64::createFullRegion(view->shape()),
            dravel::RegionXu64({1, 1}, {3, 3}),
            dravel::RegionXu64({2, 40}, {4, 4}),
            dravel::RegionXu64({1, 41}, {4, 4}),
        };
        for (const auto& region : regions)
            EXPECT_EQ(errorOf([&] { view->readRegion(region, buffer.data()); }), "Error occured during WEBP decoding");
    }
}
