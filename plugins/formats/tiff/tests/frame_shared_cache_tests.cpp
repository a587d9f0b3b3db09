// The one block cache of the process: its bound (from the machine or the environment) over many open
// files and many small blocks, views read in turns, files and frames of one file read on several threads.

#include "TiffBlockCache.h"
#include "TiffCacheBound.h"
#include "extractor_LogCapture.h"
#include "frame_Fixtures.h"
#include "handle_TestStreams.h"
#include "ome_Fixtures.h"

#include <dravel/Extensions.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace frame_test;

namespace {

std::string uuidOf(int plane)
{
    return fmt::format("urn:uuid:00000000-0000-4000-8000-{:012d}", plane);
}

// The OME-XML of one file of a data set of `planes` files, one 16-bit plane each, naming every file.
std::string dataSetDocument(int plane, int planes, uint32_t side)
{
    std::string tiffData;
    for (int z = 0; z < planes; ++z)
        tiffData += fmt::format(R"(<TiffData IFD="0" FirstZ="{0}" PlaneCount="1"><UUID FileName="plane{0}.ome.tif">{1}</UUID></TiffData>)",
                                z, uuidOf(z));
    return ome_test::omeDocument(
        fmt::format(R"(  <Image ID="Image:0"><Pixels ID="Pixels:0" DimensionOrder="XYZCT" Type="uint16" SizeX="{0}" SizeY="{0}" SizeZ="{1}" SizeC="1" SizeT="1">{2}</Pixels></Image>
)",
                    side, planes, tiffData),
        uuidOf(plane));
}

Image planeImage(uint32_t side, int plane)
{
    Image image = patternImage(side, side, 1, 16);
    for (uint64_t& sample : image.samples) sample ^= uint64_t(plane) * 0x0101;
    return image;
}

// Sets an environment variable for one test, and puts back what it was.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const char* value) : m_name(name)
    {
        if (const char* previous = std::getenv(name)) m_previous = previous;
        ::setenv(name, value, 1);
    }
    ~ScopedEnvironment()
    {
        if (m_previous) ::setenv(m_name, m_previous->c_str(), 1);
        else ::unsetenv(m_name);
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    const char* m_name;
    std::optional<std::string> m_previous;
};

uint8_t smoothSample(uint32_t x, uint32_t y, uint32_t s)
{
    return static_cast<uint8_t>(x / 3 + y / 5 + s * 85);
}

// A chunky RGB image of `side` x `side` in one LZW strip, samples from smoothSample.
std::string writeOneStripRgb(const std::string& path, uint32_t side)
{
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif) throw std::runtime_error("cannot write " + path);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, side);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, side);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, side);
    std::vector<uint8_t> strip(size_t(side) * side * 3);
    for (uint32_t y = 0; y < side; ++y)
        for (uint32_t x = 0; x < side; ++x)
            for (uint32_t s = 0; s < 3; ++s) strip[(size_t(y) * side + x) * 3 + s] = smoothSample(x, y, s);
    const bool written = TIFFWriteEncodedStrip(tif, 0, strip.data(), static_cast<tmsize_t>(strip.size())) > 0;
    TIFFClose(tif);
    if (!written) throw std::runtime_error("cannot write " + path);
    return path;
}

} // namespace

// A data set of one file per plane, read window by window through its view: the bytes kept stay
// within the bound of the whole process, and windows read again after their blocks went give the
// same samples.
TEST(FrameSharedCacheTest, WindowsThroughManyFilesStayWithinOneBound)
{
    constexpr int PLANES = 8;
    constexpr uint32_t SIDE = 64;
    // A window meets 4 strips of 64 x 8 16-bit samples (1 KiB each): 2 planes' worth of blocks.
    constexpr uint64_t BOUND = 9 * 1024;
    const CacheBound bound(BOUND);
    TempDir dir;
    std::vector<std::vector<uint8_t>> expected;
    for (int z = 0; z < PLANES; ++z) {
        Layout layout;
        layout.bitsPerSample = 16;
        layout.compression = COMPRESSION_ADOBE_DEFLATE;
        layout.rowsPerStrip = 8;
        const std::string document = dataSetDocument(z, PLANES, SIDE);
        layout.extraTags = [document](TIFF* tif) { TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, document.c_str()); };
        const Image image = planeImage(SIDE, z);
        writeTiff(dir.file(fmt::format("plane{}.ome.tif", z)), image, layout);
        expected.push_back(expectedBytes(image, 16, false));
    }
    initLogger();
    auto view = dravel::ImageViewProvider::toImage(ome_test::openPath(dir.file("plane0.ome.tif")));
    ASSERT_TRUE(view);
    ASSERT_EQ(view->shape(), (dravel::VectorXu64{SIDE, SIDE, PLANES}));

    const dravel::RegionXu64 windows[] = {dravel::RegionXu64({12, 10}, {24, 20}), dravel::RegionXu64({30, 20}, {20, 9})};
    // Forwards, then backwards: the second pass meets planes whose blocks went and planes that kept them.
    std::vector<int> order;
    for (int z = 0; z < PLANES; ++z) order.push_back(z);
    for (int z = PLANES - 1; z >= 0; --z) order.push_back(z);
    uint64_t peak = 0;
    for (const auto& window : windows)
        for (int z : order) {
            SCOPED_TRACE(testing::Message() << "plane " << z << " window " << window.origin()[0]);
            const dravel::RegionXu64 region({window.origin()[0], window.origin()[1], uint64_t(z)},
                                            {window.size()[0], window.size()[1], 1});
            EXPECT_EQ(readRegion(*view, region), crop(expected[z], SIDE, 2, window));
            EXPECT_LE(TiffBlockCache::shared().bytes(), BOUND);
            peak = std::max(peak, TiffBlockCache::shared().bytes());
        }
    // The bound was reached, not merely respected by keeping nothing.
    EXPECT_GT(peak, BOUND / 2);

    // Once the view is gone, nothing of its files stays kept.
    view.reset();
    EXPECT_EQ(TiffBlockCache::shared().bytes(), 0u);
    EXPECT_EQ(TiffBlockCache::shared().blockCount(), 0u);
}

// Two files opened and read at once on two threads, one view each, by windows that share their
// blocks with the next ones, through a bound small enough for each thread to evict the other's
// blocks: every window gives its file's samples.
TEST(FrameSharedCacheTest, TwoThreadsReadingTwoFilesGetTheirOwnSamples)
{
    constexpr uint32_t SIDE = 96;
    const CacheBound bound(16 * 1024);
    TempDir dir;
    struct File {
        std::string path;
        std::vector<uint8_t> expected;
        uint64_t mismatches = 0;
        std::string error;
    };
    std::vector<File> files(2);
    for (int f = 0; f < 2; ++f) {
        Layout layout;
        layout.bitsPerSample = 16;
        layout.compression = f == 0 ? COMPRESSION_LZW : COMPRESSION_ADOBE_DEFLATE;
        layout.rowsPerStrip = 8;
        layout.tileWidth = f == 0 ? 0 : 32;
        layout.tileLength = f == 0 ? 0 : 32;
        const Image image = planeImage(SIDE, f + 1);
        files[f].path = writeTiff(dir.file(fmt::format("file{}.tif", f)), image, layout);
        files[f].expected = expectedBytes(image, 16, false);
    }
    initLogger();

    const auto readFile = [](File& file) {
        try {
            auto view = dravel::ImageViewProvider::toImage(ome_test::openPath(file.path));
            if (!view) throw std::runtime_error("not an image view");
            for (int round = 0; round < 40; ++round)
                for (uint64_t y = 0; y + 20 <= SIDE; y += 7)
                    for (uint64_t x = (round * 5) % 13; x + 24 <= SIDE; x += 11) {
                        const dravel::RegionXu64 window({x, y}, {24, 20});
                        if (readRegion(*view, window) != crop(file.expected, SIDE, 2, window)) ++file.mismatches;
                    }
        } catch (const std::exception& error) {
            file.error = error.what();
        }
    };
    std::thread first(readFile, std::ref(files[0]));
    std::thread second(readFile, std::ref(files[1]));
    first.join();
    second.join();
    for (const File& file : files) {
        SCOPED_TRACE(file.path);
        EXPECT_EQ(file.error, "");
        EXPECT_EQ(file.mismatches, 0u);
    }
    EXPECT_EQ(TiffBlockCache::shared().bytes(), 0u);
}

// Six views of one file whose single strip is 12 MiB, read window by window in turns: together
// they pass 64 MiB, yet with the bound the process has by default on a machine of more than 1.5 GiB
// each view decodes its strip once, not once per window.
TEST(FrameSharedCacheTest, ViewsReadInTurnsDecodeEachBlockAboutOnce)
{
    constexpr uint32_t SIDE = 2048;
    constexpr int VIEWS = 6;
    constexpr uint64_t STRIP_BYTES = uint64_t(SIDE) * SIDE * 3;
    if (TiffCacheBound::forThisMachine() < VIEWS * (STRIP_BYTES + TiffBlockCache::BLOCK_OVERHEAD))
        GTEST_SKIP() << "the memory this process may use is too small for six strips of 12 MiB in 5 % of it";
    if (std::getenv(TiffCacheBound::ENVIRONMENT_VARIABLE))
        GTEST_SKIP() << TiffCacheBound::ENVIRONMENT_VARIABLE << " sets the bound of this process";
    TempDir dir;
    const auto bytes = tiff_test_files::readBytes(writeOneStripRgb(dir.file("one-strip.tif"), SIDE));
    initLogger();
    std::vector<std::shared_ptr<TestStream>> streams;
    std::vector<OpenedFile> files;
    std::vector<std::shared_ptr<StandardTiffFrameExtractor>> views;
    for (int v = 0; v < VIEWS; ++v) {
        streams.push_back(TestStream::fromBytes(bytes));
        files.push_back(OpenedFile{std::make_shared<TiffHandle>(streams.back(), "r")});
        views.push_back(files.back().frame());
    }
    const auto readsSoFar = [&streams] {
        uint64_t reads = 0;
        for (const auto& stream : streams) reads += stream->m_reads;
        return reads;
    };

    std::optional<uint64_t> readsAfterFirstWindows;
    for (uint64_t w = 0; w < 4; ++w) {
        const dravel::RegionXu64 window({w * 256, w * 256 + 100}, {256, 256});
        std::vector<uint8_t> expected;
        for (uint64_t y = 0; y < 256; ++y)
            for (uint64_t x = 0; x < 256; ++x)
                for (uint32_t s = 0; s < 3; ++s)
                    expected.push_back(smoothSample(uint32_t(window.origin()[0] + x), uint32_t(window.origin()[1] + y), s));
        for (int v = 0; v < VIEWS; ++v) {
            SCOPED_TRACE(testing::Message() << "view " << v << " window " << w);
            ASSERT_EQ(readRegion(*views[v], window), expected);
        }
        if (!readsAfterFirstWindows) readsAfterFirstWindows = readsSoFar();
    }
    // The windows after the first of each view read nothing more from the file.
    EXPECT_EQ(readsSoFar(), *readsAfterFirstWindows);
}

// With a small bound set by SORVEX_TIFF_CACHE_MB, a file of one-row strips of 16 bytes read row
// by row: what the cache reports stays within the bound, and counts what keeping each block costs
// beyond its bytes (a list node, an index entry, a shared pointer and their allocations).
TEST(FrameSharedCacheTest, ManySmallBlocksKeepTheirWholeCostWithinTheBound)
{
    constexpr uint64_t BOUND = uint64_t(1) << 20;
    constexpr uint32_t ROWS = 20000;
    const ScopedEnvironment environment(TiffCacheBound::ENVIRONMENT_VARIABLE, "1");
    const CacheBound bound(TiffCacheBound::configured());
    ASSERT_EQ(TiffBlockCache::shared().capacity(), BOUND);
    TempDir dir;
    Layout layout;
    layout.rowsPerStrip = 1;
    const Image image = patternImage(16, ROWS, 1, 8);
    auto file = openFile(writeTiff(dir.file("rows.tif"), image, layout));
    auto frame = file.frame();
    const auto expected = expectedBytes(image, 8, false);
    uint64_t mismatches = 0;
    for (uint64_t y = 0; y < ROWS; ++y) {
        // Part of a row: the strip is kept for the next region.
        const dravel::RegionXu64 row({0, y}, {8, 1});
        if (readRegion(*frame, row) != crop(expected, 16, 1, row)) ++mismatches;
    }
    EXPECT_EQ(mismatches, 0u);
    const TiffBlockCache& cache = TiffBlockCache::shared();
    EXPECT_LE(cache.bytes(), BOUND);
    EXPECT_GT(cache.bytes(), BOUND / 2);
    // Each block costs well over 128 bytes besides its 16.
    EXPECT_LE(cache.blockCount() * (16 + 128), BOUND);
}

// The default bound: 5 % of the memory the process may use, at least 64 MiB; the environment's
// whole number of mebibytes instead, and anything else ignored with one warning.
TEST(FrameSharedCacheTest, BoundFollowsTheMachineOrTheEnvironment)
{
    constexpr uint64_t MiB = uint64_t(1) << 20;
    constexpr uint64_t GiB = MiB << 10;
    EXPECT_EQ(TiffCacheBound::forMemory(20 * GiB, std::nullopt), GiB);
    EXPECT_EQ(TiffCacheBound::forMemory(20 * GiB, 4 * GiB), 4 * GiB / 20);
    EXPECT_EQ(TiffCacheBound::forMemory(4 * GiB, 20 * GiB), 4 * GiB / 20);
    EXPECT_EQ(TiffCacheBound::forMemory(GiB, std::nullopt), 64 * MiB);
    EXPECT_EQ(TiffCacheBound::forMemory(0, std::nullopt), 64 * MiB);

    EXPECT_EQ(TiffCacheBound::parseCgroupLimit("max\n"), std::nullopt);
    EXPECT_EQ(TiffCacheBound::parseCgroupLimit(""), std::nullopt);
    EXPECT_EQ(TiffCacheBound::parseCgroupLimit("2147483648\n"), 2 * GiB);

    const struct {
        const char* text;
        std::optional<uint64_t> bytes;
    } values[] = {
        {"1", MiB},        {"300", 300 * MiB}, {"0", std::nullopt},  {"-5", std::nullopt},  {"+5", std::nullopt},
        {"1.5", std::nullopt}, {"12abc", std::nullopt}, {" 8", std::nullopt}, {"", std::nullopt},
        {"17592186044416", std::nullopt}, // 2^44 MiB: beyond 64 bits of bytes
    };
    for (const auto& value : values) {
        SCOPED_TRACE(value.text);
        EXPECT_EQ(TiffCacheBound::parseMebibytes(value.text), value.bytes);
    }

    initLogger();
    const uint64_t machine = TiffCacheBound::configured();
    {
        const ScopedEnvironment environment(TiffCacheBound::ENVIRONMENT_VARIABLE, "96");
        EXPECT_EQ(TiffCacheBound::configured(), 96 * MiB);
    }
    const ScopedEnvironment environment(TiffCacheBound::ENVIRONMENT_VARIABLE, "lots");
    const LogCapture log(PluginLogger::logger());
    EXPECT_EQ(TiffCacheBound::configured(), machine);
    EXPECT_EQ(log.countLevel("warning"), 1);
    EXPECT_EQ(log.lines().size(), 1u);
}

// Each frame of one multi-frame view built and read whole on its own thread, again and again:
// every read gives the samples that reading on one thread gives.
TEST(FrameSharedCacheTest, FramesOfOneViewReadOnFourThreadsGiveTheirSamples)
{
    TempDir dir;
    std::vector<std::pair<Image, Layout>> directories;
    const struct {
        uint16_t samplesPerPixel;
        uint16_t planar;
        uint16_t compression;
        uint32_t tileSize;
    } layouts[] = {
        {3, PLANARCONFIG_CONTIG, COMPRESSION_LZW, 0},
        {3, PLANARCONFIG_SEPARATE, COMPRESSION_NONE, 0},
        {1, PLANARCONFIG_CONTIG, COMPRESSION_ADOBE_DEFLATE, 16},
        {3, PLANARCONFIG_SEPARATE, COMPRESSION_PACKBITS, 16},
    };
    for (const auto& l : layouts) {
        Layout layout;
        layout.photometric = l.samplesPerPixel == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
        layout.planar = l.planar;
        layout.compression = l.compression;
        layout.rowsPerStrip = 3;
        layout.tileWidth = l.tileSize;
        layout.tileLength = l.tileSize;
        Image image = patternImage(61, 45, l.samplesPerPixel, 8);
        for (uint64_t& sample : image.samples) sample ^= directories.size() * 0x35;
        directories.emplace_back(image, layout);
    }
    const std::string generated = writeTiff(dir.file("frames.tif"), directories);
    const std::filesystem::path corpus =
        std::filesystem::path(SORVEX_CORPUS_DIR) / "pillow" / "tiff_strip_planar_raw_with_overviews.tif";

    initLogger();
    for (const std::string& path : {generated, corpus.string()}) {
        SCOPED_TRACE(path);
        if (!std::filesystem::exists(path)) {
            std::cout << "skipped, not in the corpus: " << path << "\n";
            continue;
        }
        std::vector<std::vector<uint8_t>> expected;
        {
            auto single = dravel::MultiImageViewProvider::toMultiImage(ome_test::openPath(path));
            ASSERT_TRUE(single);
            ASSERT_GE(single->frameCount(), 4u);
            for (uint64_t f = 0; f < 4; ++f) expected.push_back(readAll(*single->frame(f)));
        }
        auto view = dravel::MultiImageViewProvider::toMultiImage(ome_test::openPath(path));
        struct Outcome {
            uint64_t mismatches = 0;
            std::string error;
        };
        std::vector<Outcome> outcomes(4);
        std::vector<std::thread> threads;
        for (uint64_t f = 0; f < 4; ++f)
            threads.emplace_back([&, f] {
                try {
                    auto frame = view->frame(f);
                    for (int round = 0; round < 25; ++round)
                        if (readAll(*frame) != expected[f]) ++outcomes[f].mismatches;
                } catch (const std::exception& error) {
                    outcomes[f].error = error.what();
                }
            });
        for (auto& thread : threads) thread.join();
        for (uint64_t f = 0; f < 4; ++f) {
            SCOPED_TRACE(testing::Message() << "frame " << f);
            EXPECT_EQ(outcomes[f].error, "");
            EXPECT_EQ(outcomes[f].mismatches, 0u);
        }
    }
}
