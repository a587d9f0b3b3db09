// The TIFF writer's entry object as the host sees it in the loaded library.

#include "handle_TestStreams.h"
#include "plugin_TestSupport.h"
#include "writer_Support.h"

#include <sorvex/Errors.h>

namespace {

using namespace writer_test;

TEST(TiffWriterPlugin, AnswersItsIdentityFormatsAndExtensions)
{
    // The loaded library is reached through one shared instance in every test.
    auto& loaded = LoadedTiffPlugin::instance();
    sorvex::WriterPlugin& writer = loaded.writer();
    EXPECT_EQ(writer.api(), 2u);
    EXPECT_EQ(writer.name(), "TiffPlugin");
    EXPECT_EQ(writer.name(), loaded.extractor().name());
    EXPECT_EQ(writer.version(), loaded.extractor().version());
    // Only the upper-case name TIFF is offered, and the extension map sends tif, tiff and gain to
    // it.
    EXPECT_EQ(writer.supportedFormats(), (sorvex::Plugin::StringSet{"TIFF"}));
    EXPECT_EQ(writer.extensionMap(), (sorvex::Plugin::StringMap{{"tif", "TIFF"}, {"tiff", "TIFF"}, {"gain", "TIFF"}}));
}

TEST(TiffWriterPlugin, OpensWritersForTheTiffFormatOnly)
{
    sorvex::WriterPlugin& plugin = LoadedTiffPlugin::instance().writer();
    const auto view = frameView({});
    // Format names are matched exactly: lower-case tiff is refused with UnsupportedFormat, like
    // OME-TIFF and WebP.
    for (const char* format : {"tiff", "OME-TIFF", "WebP"}) {
        try {
            plugin.open(view, "unused.tif", format, {});
            ADD_FAILURE() << format;
        } catch (const sorvex::UnsupportedFormat& error) {
            EXPECT_EQ(std::string(error.what()), fmt::format("Format {0} not supported by the plugin TiffPlugin", format));
        }
    }

    auto readOnly = TestStream::fromBytes({});
    // A stream that can only read and seek is refused at open.
    readOnly->m_capabilities = dravel::StreamAccessCapability::READ_SEEK;
    EXPECT_EQ(errorOf([&] { plugin.open(view, readOnly, "TIFF", {}); }), "output stream must support WRITE capability");

    TempDir dir;
    const auto writer = plugin.open(view, dir.file("plugin.tif"), "TIFF", options({{"compression", "lzw"}}));
    EXPECT_EQ(writer->name(), "TiffPlugin");
    writer->writeAll();
    // The written file is read back through the same library's extractor and must match pixel for
    // pixel.
    const auto back = dravel::ImageViewProvider::toImage(
        LoadedTiffPlugin::instance().extractor().open(dir.file("plugin.tif"), "TIFF", {}));
    ASSERT_TRUE(back);
    EXPECT_EQ(pixelsOf(back), pixelsOf(view));
}

} // namespace
