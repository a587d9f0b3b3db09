// A minimal format plug-in built from the common code, used to check how plug-in libraries
// behave once loaded: separate loggers, host errors crossing the boundary, exported symbols.
#include "AbstractExtractor.h"
#include "AbstractWriterPlugin.h"
#include "PluginLogger.h"
#include "ViewOriginExtensionImpl.h"

#include <dravel/Error.h>
#include <dravel/Writer.h>
#include <sorvex/Errors.h>
#include <sorvex/Plugin.h>

#include <cstring>
#include <fmt/format.h>

#ifndef TEST_PLUGIN_NAME
#error "TEST_PLUGIN_NAME must name the test plug-in"
#endif

namespace test_plugin {

// Filled in by the build through TEST_PLUGIN_NAME. The extractor's name(), the view's origin label
// and the writer plugin's s_name all use it, so each built copy of this plug-in is told apart by
// it.
const std::string s_pluginName = TEST_PLUGIN_NAME;
const sorvex::PluginVersion s_pluginVersion("1.2.3");
const sorvex::Plugin::StringSet s_formats{"TEST"};
const sorvex::Plugin::StringMap s_extensions{{"tst", "TEST"}};

// One 2 x 1 UINT8 image whose pixels hold their x coordinate.
class TestView : public AbstractExtractor {
public:
    TestView()
    {
        // Shape {2, 1} gives index[0] the range 0..1, so read() can only produce the bytes 0 and
        // 1.
        m_shape = {2, 1};
        m_type = dravel::DataTypeId::UINT8;
        m_capabilities = dravel::ImageCapability::READ;
        m_extensions.add(std::make_shared<ViewOriginExtensionImpl>(fmt::format("{0} Extractor", s_pluginName),
                                                                   dravel::ViewDataOrigin::GENERATED));
    }

    // Writes exactly one byte, the x coordinate truncated to uint8_t. For example, index {1, 0}
    // stores 1. `destination` must hold at least one byte.
    void read(const dravel::VectorXu64& index, void* destination) override
    {
        *static_cast<uint8_t*>(destination) = static_cast<uint8_t>(index[0]);
    }

    void readRegion(const dravel::RegionXu64& region, void* destination) override
    {
        // Every region read fails, so callers see a host error type thrown from inside the
        // plug-in.
        throw sorvex::UnsupportedOperation("readRegion is not supported by the test view");
    }
};

// Throws the host error class that `path` names, so that callers can catch it by type.
void throwNamedError(const std::string& path)
{
    // Paths are matched exactly. Any other path, such as "image.tst", returns normally and lets
    // open() build a view.
    if (path == "Error") throw dravel::Error("test Error");
    if (path == "InvalidArgument") throw dravel::InvalidArgument("test InvalidArgument");
    if (path == "UnsupportedFormat") throw sorvex::UnsupportedFormat("test UnsupportedFormat");
    if (path == "UnsupportedOperation") throw sorvex::UnsupportedOperation("test UnsupportedOperation");
    if (path == "EncodingError") throw sorvex::EncodingError("test EncodingError");
}

class TestExtractorPlugin : public sorvex::ExtractorPlugin {
public:
    // A constexpr constructor is required for the constinit global at the end of the file. Without
    // it, that declaration would not compile.
    constexpr TestExtractorPlugin() = default;

    const std::string& name() const override { return s_pluginName; }
    const sorvex::PluginVersion& version() const override { return s_pluginVersion; }
    void initLog(dravel::LogLevel level) override { PluginLogger::init(level); }
    const StringSet& supportedFormats() const override { return s_formats; }
    const StringMap& extensionMap() const override { return s_extensions; }

    // Both log lines are written before throwNamedError runs. A path like "EncodingError"
    // therefore logs twice and then throws sorvex::EncodingError. Other paths return a fresh
    // TestView. `format` and the options are ignored.
    std::shared_ptr<dravel::View> open(const std::string& path, const std::string& format, const sorvex::OptionMap&) override
    {
        PLUGIN_LOG_INFO("Opening {0}", path);
        PLUGIN_LOG_WARN("Test warning");
        throwNamedError(path);
        return std::make_shared<TestView>();
    }

    // Both the stream overload and the random-access overload below always throw
    // UnsupportedOperation.
    std::shared_ptr<dravel::View> open(std::shared_ptr<dravel::StreamAccess>, const std::string&, const sorvex::OptionMap&) override
    {
        throw sorvex::UnsupportedOperation("streams are not supported by the test plug-in");
    }

    std::shared_ptr<dravel::View> open(std::shared_ptr<dravel::RandomAccess>, const std::string&, const sorvex::OptionMap&) override
    {
        throw sorvex::UnsupportedOperation("random access is not supported by the test plug-in");
    }
};

// Records where it would write; its constructor refuses the path "refuse".
class TestWriter : public dravel::Writer {
public:
    // The members are initialized before the check. With the path "refuse", the constructor throws
    // InvalidArgument, and the already-built m_view and m_destination are destroyed.
    TestWriter(std::shared_ptr<dravel::View> view, const std::string& path, const std::string& format, const sorvex::OptionMap&)
        : m_view(std::move(view)), m_destination(path)
    {
        if (path == "refuse") throw dravel::InvalidArgument("test writer refuses this destination");
    }
    // This stream form never refuses, and it names itself "stream".
    TestWriter(std::shared_ptr<dravel::View> view, std::shared_ptr<dravel::StreamAccess>, const std::string& format,
               const sorvex::OptionMap&)
        : m_view(std::move(view)), m_destination("stream")
    {
    }

    // None of the write steps produce output, so any call order succeeds.
    void writeAll() override {}
    void writeInit() override {}
    void writeData() override {}
    void writeFinish() override {}
    // Returns the recorded destination, either the path or "stream", so a caller can tell which
    // constructor ran.
    std::string name() const override { return m_destination; }
    std::string version() const override { return "1.2.3"; }
    void setOption(const std::string&, std::shared_ptr<dravel::VariantDataValue>) override {}

private:
    std::shared_ptr<dravel::View> m_view;
    std::string m_destination;
};

} // namespace test_plugin

// These explicit specializations of the template's static members have to sit outside test_plugin,
// in the template's own namespace. That is why the namespace is closed around them.
template <>
const std::string AbstractWriterPlugin<test_plugin::TestWriter>::s_name = TEST_PLUGIN_NAME;
template <>
const sorvex::PluginVersion AbstractWriterPlugin<test_plugin::TestWriter>::s_version("1.2.3");

namespace test_plugin {

class TestWriterPlugin : public AbstractWriterPlugin<TestWriter> {
public:
    // Like the extractor, this is constexpr so that sorvex_writer_plugin can be constinit.
    constexpr TestWriterPlugin() = default;

    const StringSet& supportedFormats() const override { return s_formats; }
    const StringMap& extensionMap() const override { return s_extensions; }
};

} // namespace test_plugin

// Default visibility keeps both objects exported, even if the library hides symbols by default.
// Constinit makes them constant-initialized, so they already exist before any dynamic initializer
// runs.
__attribute__((visibility("default"))) constinit test_plugin::TestExtractorPlugin sorvex_extractor_plugin;
__attribute__((visibility("default"))) constinit test_plugin::TestWriterPlugin sorvex_writer_plugin;
