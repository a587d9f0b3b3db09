// The file at a TIFF writer's path: replaced only by a complete file, untouched when the writer
// fails or is dropped before writeFinish; links are written in place.

#include "writer_Support.h"

#include <sys/stat.h>

namespace {

using namespace writer_test;
namespace fs = std::filesystem;

std::vector<std::string> namesIn(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Two frames, the second of which cannot be written.
std::shared_ptr<dravel::MultiImageView> failingOnSecondFrame()
{
    return framesOf({frameView({}), dravel::ImageViewFactory::allocate({2, 2, 2}, dravel::DataTypeId::UINT8)});
}

TEST(TiffWriterDestination, ATargetIsReplacedOnlyByACompleteFile)
{
    TempDir dir;
    const std::string target = dir.file("out.tif");
    dir.writeText("out.tif", "previous content");
    ::chmod(target.c_str(), 0640);

    EXPECT_EQ(errorOf([&] { writeFile(failingOnSecondFrame(), target); }), "frames must be two dimensionnal");
    EXPECT_EQ(tiff_test_files::readBytes(target), std::vector<uint8_t>({'p', 'r', 'e', 'v', 'i', 'o', 'u', 's', ' ', 'c',
                                                                        'o', 'n', 't', 'e', 'n', 't'}));
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"out.tif"});

    {
        TiffWriter writer(frameView({}), target, "TIFF", {});
        writer.writeInit();
        writer.writeData();
        EXPECT_EQ(namesIn(dir.path()).size(), 2u) << "the frames go to a temporary file";
    }
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"out.tif"});
    EXPECT_EQ(tiff_test_files::readBytes(target).size(), 16u);

    writeFile(frameView({}), target);
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"out.tif"});
    EXPECT_EQ(readFrames(target).size(), 1u);
    struct stat status {};
    ASSERT_EQ(::stat(target.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0640u) << "the new file keeps the permissions of the one it replaced";

    // A new file in a folder that does not exist.
    const std::string missing = dir.file("no-such-folder/out.tif");
    EXPECT_EQ(errorOf([&] { writeFile(frameView({}), missing); }),
              "Cannot create a temporary file beside " + missing + ": No such file or directory");
}

TEST(TiffWriterDestination, LinksAreWrittenInPlace)
{
    TempDir dir;
    dir.writeText("real.tif", "");
    fs::create_symlink(dir.file("real.tif"), dir.file("link.tif"));
    writeFile(frameView({}), dir.file("link.tif"));
    EXPECT_TRUE(fs::is_symlink(dir.file("link.tif")));
    EXPECT_EQ(readFrames(dir.file("real.tif")).size(), 1u);
}

} // namespace
