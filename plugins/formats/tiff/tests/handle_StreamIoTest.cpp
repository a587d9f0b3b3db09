// Tests of TiffHandle over host streams (seeks, writes, a failing close) and of directory selection.
#include "TiffTestFiles.h"
#include "extractor_LogCapture.h"
#include "handle_TestStreams.h"

#include "TiffHandle.h"

#include <dravel/Error.h>
#include <dravel/Factories.h>

#include <gtest/gtest.h>

using namespace tiff_test_files;

namespace {

// Calls the seek procedure that libtiff keeps for this handle directly, with SEEK_END, so the test
// sees the stream adapter's own answer. The negative offset passes through toff_t unchanged in
// bits, and the tests expect the adapter to take it as a signed offset from the end.
toff_t seekFromEnd(TiffHandle& handle, int64_t offset)
{
    TIFF* tif = handle.tiff();
    return TIFFGetSeekProc(tif)(TIFFClientdata(tif), static_cast<toff_t>(offset), SEEK_END);
}

// Writes a one-row, 8-bit, single-sample greyscale image whose width is the number of pixels, then
// writes its directory. Every libtiff step runs through handle.call, and invalidateDirectory is
// called only after the directory has been written.
void writeOneStripImage(TiffHandle& handle, const std::vector<uint8_t>& pixels)
{
    handle.call([&](TIFF* tif) {
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(pixels.size()));
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(1));
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(1));
        // TIFFWriteEncodedStrip takes a non-const buffer pointer, hence the cast. Strip 0 holds
        // the whole row because ROWSPERSTRIP is 1.
        return TIFFWriteEncodedStrip(tif, 0, const_cast<uint8_t*>(pixels.data()), tmsize_t(pixels.size()));
    });
    handle.call([](TIFF* tif) { return TIFFWriteDirectory(tif); });
    handle.invalidateDirectory();
}

} // namespace

// The file's bytes are served from memory, so the end is the byte count. For a 300-byte file,
// offsets -10 and 0 must give 290 and 300.
TEST(TiffHandleStream, seekFromTheEndUsesTheSizeAtOpen)
{
    TempDir dir;
    writeTiff(dir.file("a.tif"), {Directory{}});
    const auto bytes = readBytes(dir.file("a.tif"));
    auto handle = std::make_shared<TiffHandle>(dravel::StreamAccessFactory::fromBytes(bytes), "r");
    EXPECT_EQ(seekFromEnd(*handle, -10), bytes.size() - 10);
    EXPECT_EQ(seekFromEnd(*handle, 0), bytes.size());
}

TEST(TiffHandleStream, writesThroughTheStreamAndReadsBack)
{
    auto stream = dravel::StreamAccessFactory::createInMemory();
    const std::vector<uint8_t> pixels = {1, 2, 3, 250, 251};
    {
        // The writer lives only in this block, so its handle is destroyed, and the TIFF closed,
        // before the reader opens the same stream.
        auto writer = std::make_shared<TiffHandle>(stream, "w");
        writeOneStripImage(*writer, pixels);
        // After appending, the end is where the last byte was written.
        EXPECT_EQ(seekFromEnd(*writer, 0), stream->bufferSize());
        // Besides the 5 pixel bytes, the stream must also hold the header and the directory.
        EXPECT_GT(stream->bufferSize(), pixels.size());
    }
    // The reader reopens the stream the writer filled, so it reads the header and directory
    // written above.
    auto reader = std::make_shared<TiffHandle>(stream, "r");
    std::vector<uint8_t> strip(pixels.size());
    // TIFFReadEncodedStrip returns the number of bytes it decoded, here 5. No compression was set,
    // so these are the written bytes.
    EXPECT_EQ(reader->call([&](TIFF* tif) { return TIFFReadEncodedStrip(tif, 0, strip.data(), tmsize_t(strip.size())); }),
              tmsize_t(pixels.size()));
    EXPECT_EQ(strip, pixels);
}

TEST(TiffHandleStream, aFailingCloseIsLoggedNotThrown)
{
    // Wraps an in-memory stream so that its writes can later be made to fail.
    auto stream = std::make_shared<TestStream>(dravel::StreamAccessFactory::createInMemory());
    LogCapture log(linkedPluginLogger());
    {
        auto writer = std::make_shared<TiffHandle>(stream, "w");
        // Only fields are set and no directory is written here. The directory reaches the stream
        // when the handle closes at the end of the block.
        writer->call([](TIFF* tif) {
            TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(1));
            TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(1));
            TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
            return TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        });
        // With a budget of 0, every later write of one or more bytes throws.
        stream->m_failWritesAfter = 0;
    } // the directory is flushed by the close, whose writes fail
    // Exactly one warning must be logged, and reaching this line means the handle's destruction
    // did not throw.
    EXPECT_EQ(log.countLevel("warning"), 1) << ::testing::PrintToString(log.lines());
}

TEST(TiffHandleDirectory, selectionIsRememberedAndChecked)
{
    TempDir dir;
    writeTiff(dir.file("three.tif"), {Directory{}, Directory{}, Directory{}});
    auto stream = TestStream::fromBytes(readBytes(dir.file("three.tif")));
    auto handle = std::make_shared<TiffHandle>(stream, "r");

    EXPECT_TRUE(handle->selectDirectory(2));
    EXPECT_EQ(handle->selectedDirectory(), 2u);
    // Counting stream reads shows whether selecting the already-selected directory touched the
    // file again.
    const uint64_t reads = stream->m_reads;
    EXPECT_TRUE(handle->selectDirectory(2));
    EXPECT_EQ(stream->m_reads, reads) << "reselecting the current directory walked the chain";

    // A three-directory file has directories 0 to 2, so 3 fails, and a failed selection leaves
    // none selected.
    EXPECT_FALSE(handle->selectDirectory(3));
    EXPECT_FALSE(handle->selectedDirectory().has_value());
    // 2^32 would wrap to directory 0 in libtiff's 32-bit numbering.
    EXPECT_FALSE(handle->selectDirectory(uint64_t(1) << 32));
    // After the failures a valid selection still works, and libtiff's own current directory agrees
    // with it.
    EXPECT_TRUE(handle->selectDirectory(1));
    EXPECT_EQ(TIFFCurrentDirectory(handle->tiff()), 1u);
}

TEST(TiffHandleDirectory, readingAnExifDirectoryForgetsTheSelection)
{
    TempDir dir;
    Directory withExif;
    // Puts a focal length into an EXIF directory, so the written directory carries an EXIFIFD tag.
    withExif.setExifTags = [](TIFF* tif) { TIFFSetField(tif, EXIFTAG_FOCALLENGTH, 35.0); };
    writeTiff(dir.file("exif.tif"), {withExif});
    auto handle = std::make_shared<TiffHandle>(dir.file("exif.tif"), "r");
    ASSERT_TRUE(handle->selectDirectory(0));
    uint64_t offset = 0;
    // The EXIFIFD tag of directory 0 gives the file offset that readExifDirectory needs.
    ASSERT_EQ(handle->call([&](TIFF* tif) { return TIFFGetField(tif, TIFFTAG_EXIFIFD, &offset); }), 1);
    // Reading the EXIF directory replaces libtiff's current directory, so the handle must no
    // longer report directory 0 as selected.
    EXPECT_TRUE(handle->readExifDirectory(offset));
    EXPECT_FALSE(handle->selectedDirectory().has_value());
    // Reselecting 0 has to read the main directory again. The width 4 is what this test expects a
    // default Directory to be written with.
    EXPECT_TRUE(handle->selectDirectory(0));
    uint32_t width = 0;
    EXPECT_EQ(handle->call([&](TIFF* tif) { return TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width); }), 1);
    EXPECT_EQ(width, 4u);
}
