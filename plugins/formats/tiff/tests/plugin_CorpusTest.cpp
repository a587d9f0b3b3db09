// The plug-in over TIFF files that no one here wrote: every file opens by path and by stream
// into the view kind and frame count that libtiff's own directory walk gives, or fails with a
// host error, the same way from both sources.

#include "plugin_TestSupport.h"

#include <dravel/Error.h>
#include <dravel/Factories.h>
#include <dravel/View.h>
#include <sorvex/OptionMap.h>

#include <tiffio.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

// "image", "multi N" or "error: <text>".
std::string outcome(const std::function<std::shared_ptr<dravel::View>()>& open)
{
    try {
        const auto view = open();
        if (dravel::ImageViewProvider::isImage(view))
            return "image";
        if (const auto multi = dravel::MultiImageViewProvider::toMultiImage(view))
            return "multi " + std::to_string(multi->frameCount());
        return "neither image nor multi-image";
    } catch (const dravel::Error& e) {
        return std::string("error: ") + e.what();
    }
}

std::string libtiffOutcome(const std::string& path)
{
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif)
        return "unreadable";
    const auto count = TIFFNumberOfDirectories(tif);
    TIFFClose(tif);
    return count == 1 ? "image" : "multi " + std::to_string(count);
}

} // namespace

TEST(TiffPluginCorpus, LibtiffImagesOpenAsLibtiffCountsThem)
{
    const std::filesystem::path folder = std::filesystem::path(SORVEX_CORPUS_DIR) / "libtiff" / "images";
    if (!std::filesystem::is_directory(folder))
        GTEST_SKIP() << "corpus folder not found: " << folder;

    auto& extractor = LoadedTiffPlugin::instance().extractor();
    size_t opened = 0;
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const auto extension = entry.path().extension().string();
        if (extension != ".tif" && extension != ".tiff")
            continue;
        ++files;
        const auto path = entry.path().string();
        const auto byPath = outcome([&] { return extractor.open(path, "TIFF", {}); });
        const auto byStream = outcome([&] { return extractor.open(dravel::StreamAccessFactory::openFileRead(path), "TIFF", {}); });
        EXPECT_EQ(byPath, byStream) << path;
        if (byPath.rfind("error: ", 0) == 0) {
            std::cout << entry.path().filename().string() << ": " << byPath << "\n";
            continue;
        }
        ++opened;
        EXPECT_EQ(byPath, libtiffOutcome(path)) << path;
    }
    ASSERT_GT(files, 0u);
    // Refusals are rare exceptions (a codec the reader does not take, a tag libtiff cannot read).
    EXPECT_GE(opened, files - 3) << opened << " of " << files << " opened";
}
