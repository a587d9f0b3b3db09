// The plug-in objects of libsorvex-WebP, loaded the way the host loads them.
#include "WebPTestSupport.h"

#include <sorvex/Errors.h>
#include <sorvex/Plugin.h>
#include <sorvex/PluginLibrary.h>

#include <spdlog/spdlog.h>

#include <gtest/gtest.h>

using namespace webptest;

namespace {

// One load per process: the library's logger lives as long as the library.
sorvex::PluginLibrary& library()
{
    // Loads the built WebP plug-in library once through sorvex::PluginLibrary and tests its
    // extractor and writer objects: their identity answers, their format checks, opening from a
    // path, a stream and random access, and writing to a path and a stream with identical bytes.
    // The logging test checks that the first initLog sets the level of the shared "WebPPlugin"
    // spdlog logger and that later calls, from the extractor or the writer, leave it unchanged.
    static sorvex::PluginLibrary loaded(SORVEX_WEBP_PLUGIN_PATH);
    return loaded;
}

} // namespace

TEST(WebPPlugin, ExtractorAnswersItsIdentityAndOpensOnlyWebP)
{
    auto* extractor = library().extractor();
    ASSERT_NE(extractor, nullptr);
    EXPECT_EQ(extractor->api(), 2U);
    EXPECT_EQ(extractor->name(), "WebPPlugin");
    EXPECT_EQ(extractor->version(), sorvex::PluginVersion(2, 2, 0));
    EXPECT_EQ(extractor->supportedFormats(), sorvex::Plugin::StringSet{"WEBP"});
    EXPECT_EQ(extractor->extensionMap(), (sorvex::Plugin::StringMap{{"webp", "WEBP"}}));

    TempDir dir;
    const Bytes file = encodeWebP(pattern(5, 4, 3), 5, 4, 3);
    writeFile(dir.file("x.webp"), file);
    const sorvex::OptionMap options;
    // Format names are matched exactly: lower-case "webp" and an empty name are refused like
    // "PNG", from a path and from a stream.
    for (const std::string format : {"webp", "PNG", ""}) {
        EXPECT_EQ(errorOf<sorvex::UnsupportedFormat>([&] { extractor->open(dir.file("x.webp"), format, options); }),
                  "Format " + format + " not supported by the plugin WebPPlugin");
        EXPECT_EQ(errorOf<sorvex::UnsupportedFormat>([&] { extractor->open(memoryStream(file), format, options); }),
                  "Format " + format + " not supported by the plugin WebPPlugin");
    }
    const std::vector<std::shared_ptr<dravel::View>> views = {
        extractor->open(dir.file("x.webp"), "WEBP", options),
        extractor->open(memoryStream(file), "WEBP", options),
        extractor->open(dravel::RandomAccessFactory::fromStream(memoryStream(file)), "WEBP", options),
    };
    for (const auto& view : views) {
        // Each open returns a generic view that must convert to an image view of the file's 5 x 4
        // shape.
        auto image = dravel::ImageViewProvider::toImage(view);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->shape(), (dravel::VectorXu64{5, 4}));
    }
    // rfind from position 0 matches only at the start, so this checks that the message begins with
    // "Cannot open file".
    EXPECT_EQ(errorOf([&] { extractor->open(dir.file("missing.webp"), "WEBP", options); }).rfind("Cannot open file", 0), 0U);
}

TEST(WebPPlugin, WriterAnswersItsIdentityAndWritesOnlyWebP)
{
    auto* writer = library().writer();
    ASSERT_NE(writer, nullptr);
    EXPECT_EQ(writer->api(), 2U);
    EXPECT_EQ(writer->name(), "WebPPlugin");
    EXPECT_EQ(writer->version(), sorvex::PluginVersion(2, 2, 0));
    EXPECT_EQ(writer->supportedFormats(), sorvex::Plugin::StringSet{"WEBP"});
    EXPECT_EQ(writer->extensionMap(), (sorvex::Plugin::StringMap{{"webp", "WEBP"}}));

    TempDir dir;
    const sorvex::OptionMap options;
    auto view = dravel::ImageViewFactory::allocate({5, 4}, dravel::DataTypeId::UINT8);
    EXPECT_EQ(errorOf<sorvex::UnsupportedFormat>([&] { writer->open(view, dir.file("x.webp"), "TIFF", options); }),
              "Format TIFF not supported by the plugin WebPPlugin");
    // A refused format creates no file at the path.
    EXPECT_FALSE(fs::exists(dir.file("x.webp")));
    writer->open(view, dir.file("x.webp"), "WEBP", options)->writeAll();
    auto stream = dravel::StreamAccessFactory::createInMemory();
    writer->open(view, stream, "WEBP", options)->writeAll();
    // The path and the stream get byte-identical files.
    EXPECT_EQ(contentOf(*stream), readFile(dir.file("x.webp")));
    auto read = dravel::ImageViewProvider::toImage(library().extractor()->open(stream, "WEBP", options));
    EXPECT_EQ(read->shape(), (dravel::VectorXu64{5, 4}));
}

TEST(WebPPlugin, TheFirstInitLogFixesTheLevel)
{
    // Names held by the plug-in code linked into this test program are given back first.
    spdlog::drop("WebPPlugin");
    // INFO from the first call fixes the level: TRACE from the extractor and OFF from the writer,
    // when there is one, leave it at info.
    library().extractor()->initLog(dravel::LogLevel::LOG_INFO);
    auto logger = spdlog::get("WebPPlugin");
    ASSERT_TRUE(logger);
    EXPECT_EQ(logger->level(), spdlog::level::info);
    library().extractor()->initLog(dravel::LogLevel::LOG_TRACE);
    if (auto* writer = library().writer()) writer->initLog(dravel::LogLevel::LOG_OFF);
    EXPECT_EQ(logger->level(), spdlog::level::info);
    // Dropping the name again leaves no logger registered under it for later tests.
    spdlog::drop("WebPPlugin");
}
