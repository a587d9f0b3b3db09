// The TIFF writer's steps around its destination: a view without frames, steps out of order or
// repeated, and a finish after a failed step. The kinds of destination are in destination_tests.

#include "writer_Support.h"

#include <functional>

namespace {

using namespace writer_test;
namespace fs = std::filesystem;

// Checks that TiffWriter refuses a view with no frame before touching the file or stream, needs
// the target's folder to exist, enforces the writeInit, writeData, writeFinish order, and makes a
// later writeFinish repeat the reason of an earlier failed step. A file target is written through
// a temporary file beside it and then replaced. Each test therefore reads the target's bytes and
// lists the folder, so a leftover temporary file shows up as an extra name. OLD_CONTENT matches
// the "old" text put in the target beforehand, which shows when the target is kept.
const std::vector<uint8_t> OLD_CONTENT = {'o', 'l', 'd'};

// Names are sorted so the comparison with an expected vector does not depend on the order of the
// directory iteration.
std::vector<std::string> namesIn(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(TiffWriterDestination, AViewWithoutFramesIsRefusedBeforeTheDestinationIsTouched)
{
    TempDir dir;
    dir.writeText("out.tif", "old");
    // framesOf({}) gives a view with no frame at all, so writeInit must throw before any temporary
    // file is made beside out.tif.
    TiffWriter toFile(framesOf({}), dir.file("out.tif"), "TIFF", {});
    EXPECT_EQ(errorOf([&] { toFile.writeInit(); }), "the view has no frame to write");
    EXPECT_EQ(tiff_test_files::readBytes(dir.file("out.tif")), OLD_CONTENT);
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"out.tif"});

    // A 3-D view without slices has no frame either.
    auto stream = dravel::StreamAccessFactory::createInMemory();
    // The shape {4, 4, 0} has a zero third extent, so the allocated view has no 2-D slice to
    // write.
    TiffWriter toStream(dravel::ImageViewFactory::allocate({4, 4, 0}, dravel::DataTypeId::UINT8), stream, "TIFF", {});
    EXPECT_EQ(errorOf([&] { toStream.writeAll(); }), "the view has no frame to write");
    // The stream stays at zero bytes, so the refusal comes before anything is written to it.
    EXPECT_EQ(stream->bufferSize(), 0u);
}

TEST(TiffWriterDestination, ANewFileNeedsItsFolder)
{
    TempDir dir;
    const std::string missing = dir.file("no-such-folder/out.tif");
    // The message names a temporary file beside the target, which is why a missing folder fails
    // even though out.tif itself would be new.
    EXPECT_EQ(errorOf([&] { writeFile(frameView({}), missing); }),
              "Cannot create a temporary file beside '" + missing + "': No such file or directory");
}

TEST(TiffWriterDestination, EachStepRunsOnceAfterWriteInit)
{
    TempDir dir;
    const std::string target = dir.file("out.tif");
    dir.writeText("out.tif", "old");
    TiffWriter writer(framesOf({frameView({}), frameView({})}), target, "TIFF", {});

    // Without frames written the file would hold no directory: the target is kept.
    writer.writeInit();
    // writeFinish right after writeInit is refused, and the old bytes remain because the target is
    // only replaced once frames are written.
    EXPECT_EQ(errorOf([&] { writer.writeFinish(); }), "writeData must be called before writeFinish");
    EXPECT_EQ(tiff_test_files::readBytes(target), OLD_CONTENT);

    // A fresh writeInit after the refused finish starts the sequence again, so the next writeData
    // is accepted.
    writer.writeInit();
    writer.writeData();
    // A second writeData without a new writeInit is refused. The following writeFinish still
    // completes the file with both frames.
    EXPECT_EQ(errorOf([&] { writer.writeData(); }),
              "writeData was already called: writeInit must be called to write the file again");
    writer.writeFinish();
    EXPECT_EQ(readFrames(target).size(), 2u);

    // writeAll again writes the file again from its start.
    writer.writeAll();
    EXPECT_EQ(readFrames(target).size(), 2u);
    // After two complete writes, only out.tif is in the folder, so each run removed or renamed its
    // temporary file.
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"out.tif"});
}

TEST(TiffWriterDestination, AFinishAfterAFailedStepGivesItsReason)
{
    TempDir dir;
    struct Case {
        std::string name;
        std::shared_ptr<dravel::MultiImageView> view;
        std::function<void(TiffWriter&)> steps;
        std::string firstError;
        std::string step;
    };
    const std::string target = dir.file("out.tif");
    // Each case gives a view, the steps that fail, the error of the first failure, and the name of
    // the failed step that the later writeFinish must quote.
    const std::vector<Case> cases = {
        {"unwritable frame",
         framesOf({frameView({}), dravel::ImageViewFactory::allocate({2, 2, 2}, dravel::DataTypeId::UINT8)}),
         [](TiffWriter& writer) {
             writer.writeInit();
             writer.writeData();
         },
         "frames must be two dimensionnal", "writeData"},
        {"target taken by a folder",
         framesOf({frameView({})}),
         [&](TiffWriter& writer) {
             writer.writeInit();
             writer.writeData();
             // A folder created at the target path after writeData makes the replacement in
             // writeFinish fail, while the temporary file already holds the data.
             fs::create_directory(target);
             writer.writeFinish();
         },
         "Cannot replace '" + target + "': Is a directory", "writeFinish"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TiffWriter writer(c.view, target, "TIFF", {});
        EXPECT_EQ(errorOf([&] { c.steps(writer); }), c.firstError);
        EXPECT_EQ(errorOf([&] { writer.writeFinish(); }),
                  "Cannot complete the file: the earlier " + c.step + " failed: " + c.firstError);
        // After the failures, the folder holds only what sits at the target path: out.tif in the
        // folder case, and nothing otherwise. No temporary file is left behind.
        EXPECT_EQ(namesIn(dir.path()), (fs::exists(target) ? std::vector<std::string>{"out.tif"} : std::vector<std::string>{}));
        // The target path is cleared, including the folder made by the second case, so every case
        // starts with nothing at out.tif.
        fs::remove_all(target);
    }
}

} // namespace
