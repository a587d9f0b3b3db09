// What a frame fetches from its file and what it logs: a region read decodes only the strips
// or tiles it meets, repeated reads do not read the directory again, stream failures surface.

#include "extractor_LogCapture.h"
#include "frame_Fixtures.h"
#include "handle_TestStreams.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace frame_test;

namespace {

// Holds the pieces of one frame built over an in-memory TestStream so that a test can count the
// stream reads it causes. `frame` is declared after `parent`, so it is destroyed first, while the
// raw ParentView pointer it was given still points at a live object.
struct StreamedFrame {
    std::shared_ptr<TestStream> stream;
    std::shared_ptr<TiffHandle> handle;
    std::shared_ptr<ParentView> parent = std::make_shared<ParentView>();
    std::shared_ptr<StandardTiffFrameExtractor> frame;

    explicit StreamedFrame(const std::string& path)
    {
        initLogger();
        std::ifstream in(path, std::ios::binary);
        // The whole file is copied into the test stream. From here on every fetch the handle and
        // frame make goes through the stream and adds to `m_reads`.
        stream = TestStream::fromBytes(std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {}));
        handle = std::make_shared<TiffHandle>(stream, "r");
        // Frame 0 of the file. Construction already reads from the stream, but readsFor only
        // counts what happens after it.
        frame = std::make_shared<StandardTiffFrameExtractor>(handle, 0, parent.get(), sorvex::OptionMap());
    }

    // Stream reads made by one region read.
    uint64_t readsFor(const dravel::RegionXu64& region)
    {
        // The counter is read before and after one readRegion call, so the result excludes reads
        // made at construction and in earlier calls.
        const uint64_t before = stream->m_reads;
        readRegion(*frame, region);
        return stream->m_reads - before;
    }
};

} // namespace

TEST(FrameIoTest, RegionReadsFetchOnlyTheStripsTheyMeet)
{
    TempDir dir;
    Layout layout;
    layout.compression = COMPRESSION_LZW;
    layout.rowsPerStrip = 4;
    StreamedFrame streamed(writeTiff(dir.file("strips.tif"), patternImage(16, 40, 1, 8), layout));
    // With 4 rows per strip, rows 5 and 6 both lie in strip 1 (rows 4 to 7), so one strip is
    // fetched.
    EXPECT_EQ(streamed.readsFor(dravel::RegionXu64({0, 5}, {16, 2})), 1u);
    // Strips 0 to 3, strip 1 being kept from the read before.
    EXPECT_EQ(streamed.readsFor(dravel::RegionXu64({3, 3}, {2, 10})), 3u);
    // The same read again: the directory stays selected and the strips are kept.
    EXPECT_EQ(streamed.readsFor(dravel::RegionXu64({3, 3}, {2, 10})), 0u);
}

TEST(FrameIoTest, RegionReadsFetchOnlyTheTilesTheyMeet)
{
    TempDir dir;
    Layout layout;
    layout.compression = COMPRESSION_ADOBE_DEFLATE;
    layout.tileWidth = 32;
    layout.tileLength = 32;
    StreamedFrame streamed(writeTiff(dir.file("tiles.tif"), patternImage(100, 100, 1, 8), layout));
    // Rows and columns 40 to 59 fall inside the single 32 x 32 tile spanning 32 to 63 on both
    // axes, so one read is made.
    EXPECT_EQ(streamed.readsFor(dravel::RegionXu64({40, 40}, {20, 20})), 1u);
    // Four tiles, the one at (32, 32) being kept from the read before.
    EXPECT_EQ(streamed.readsFor(dravel::RegionXu64({30, 30}, {10, 10})), 3u);
    // Column 99 lies in the fourth tile column (96 to 127). Rows 0 to 99 cross all four tile rows,
    // none of them read before, so there are four reads.
    EXPECT_EQ(streamed.readsFor(dravel::RegionXu64({99, 0}, {1, 100})), 4u);
}

TEST(FrameIoTest, StreamFailureDuringAReadSurfacesAsItsError)
{
    TempDir dir;
    Layout layout;
    layout.compression = COMPRESSION_LZW;
    StreamedFrame streamed(writeTiff(dir.file("fail.tif"), patternImage(16, 16, 1, 8), layout));
    // Failure is switched on only after construction, so the first failing read happens inside
    // readAll.
    streamed.stream->m_failReads = true;
    // The stream's own message must reach the caller unchanged.
    EXPECT_EQ(errorOf([&] { readAll(*streamed.frame); }), "stream read failed");
}

TEST(FrameIoTest, StreamFailureWhileTheExifDirectoryIsReadSurfacesAsItsError)
{
    TempDir dir;
    // FocalLength is written through setExifTags, so the file gets an EXIF directory that the
    // frame must read.
    tiff_test_files::Directory withExif = directoryOf(patternImage(8, 8, 1, 8), Layout{});
    withExif.setExifTags = [](TIFF* tif) { TIFFSetField(tif, EXIFTAG_FOCALLENGTH, 35.0); };
    const std::string path = tiff_test_files::writeTiff(dir.file("exif.tif"), {withExif});
    initLogger();
    auto stream = TestStream::fromBytes(tiff_test_files::readBytes(path));
    auto handle = std::make_shared<TiffHandle>(stream, "r");
    // The frame's directory is read already: the EXIF directory is the first read that fails.
    ASSERT_TRUE(handle->selectDirectory(0));
    stream->m_failReads = true;
    auto parent = std::make_shared<ParentView>();
    // The constructor reads the EXIF directory; with reads now failing, construction itself throws
    // the stream's message.
    EXPECT_EQ(errorOf([&] { StandardTiffFrameExtractor(handle, 0, parent.get(), sorvex::OptionMap()); }),
              "stream read failed");
}

TEST(FrameIoTest, LogEntriesOfTheMetadataAndImageInformation)
{
    TempDir dir;
    initLogger();
    auto logger = PluginLogger::logger();
    ASSERT_TRUE(logger);
    // The logger level is saved here and put back at the end, so later tests see the level they
    // had.
    const auto previousLevel = logger->level();
    // Info level is needed, or the "No EXIF metadata" entry would not be captured.
    logger->set_level(spdlog::level::info);
    {
        // The capture lives only inside this block, so it ends before the level is restored.
        LogCapture log(logger);
        Layout layout;
        layout.photometric = PHOTOMETRIC_CIELAB;
        layout.extraTags = [](TIFF* tif) {
            TIFFSetField(tif, TIFFTAG_DOCUMENTNAME, "document");
            // Tag 65433 is defined as a private SHORT on the writing handle only, so the reader
            // meets it without a definition.
            static const TIFFFieldInfo info[] = {{65433, -1, -1, TIFF_SHORT, FIELD_CUSTOM, 1, 1, const_cast<char*>("Private")}};
            TIFFMergeFieldInfo(tif, info, 1);
            const uint16_t values[] = {7};
            TIFFSetField(tif, 65433, 1, values);
        };
        auto file = openFile(writeTiff(dir.file("logs.tif"), patternImage(4, 4, 3, 8), layout));
        file.frame();
        EXPECT_EQ(log.count("warning: tag DocumentName not registered, field introspection may be slow"), 1);
        // Only DocumentName produces the not-registered warning; the anonymous private tag
        // produces none.
        EXPECT_EQ(log.count("warning: tag Tag 65433 not registered, field introspection may be slow"), 0);
        EXPECT_EQ(log.count("info: No EXIF metadata in this TIFF frame"), 1);
        // CIELab's photometric code, 8, is reported as an unknown representation.
        EXPECT_EQ(log.count("warning: unknown photometric representation \"8\""), 1);
    }
    logger->set_level(previousLevel);
}
