// Two plug-in libraries built from the common code ("AlphaPlugin", "BetaPlugin"), loaded the
// way the host loads plug-ins.
#include <dravel/Error.h>
#include <dravel/Extensions.h>
#include <dravel/View.h>
#include <sorvex/Errors.h>
#include <sorvex/OptionMap.h>
#include <sorvex/PluginLibrary.h>

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <functional>
#include <sstream>
#include <string>

namespace {

// Loaded once for the process: loggers stay registered in spdlog after a library unloads,
// so a reloaded library could not create its logger again.
sorvex::PluginLibrary& alpha()
{
    // Each function-local static is loaded on first use and kept until the process exits, so the
    // library is never unloaded between tests.
    static sorvex::PluginLibrary library(SORVEX_TEST_ALPHA_PLUGIN);
    return library;
}

sorvex::PluginLibrary& beta()
{
    static sorvex::PluginLibrary library(SORVEX_TEST_BETA_PLUGIN);
    return library;
}

// Captures what a plug-in's logger writes while `action` runs.
std::string capture(const std::string& loggerName, const std::function<void()>& action)
{
    // The logger is found by name in spdlog's registry; a plug-in that has not created one yields
    // the marker.
    const auto logger = spdlog::get(loggerName);
    if (!logger) return "<no logger>";
    std::ostringstream out;
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
    // The pattern "%l %v" writes the level name, a space and the message, one line per entry.
    sink->set_pattern("%l %v");
    logger->sinks().push_back(sink);
    action();
    logger->sinks().pop_back();
    return out.str();
}

TEST(LoadedPluginTest, EachLibraryHasItsOwnLoggerAndLevel)
{
    sorvex::ExtractorPlugin* alphaExtractor = alpha().extractor();
    sorvex::WriterPlugin* alphaWriter = alpha().writer();
    sorvex::ExtractorPlugin* betaExtractor = beta().extractor();
    sorvex::WriterPlugin* betaWriter = beta().writer();
    ASSERT_TRUE(alphaExtractor && alphaWriter && betaExtractor && betaWriter);
    const sorvex::OptionMap options;

    // A refused level leaves no logger behind and a later good level still creates it.
    EXPECT_THROW(alphaExtractor->initLog(static_cast<dravel::LogLevel>(7)), dravel::Error);
    EXPECT_EQ(spdlog::get("AlphaPlugin"), nullptr);
    // open logs messages; with no logger they are dropped and open still succeeds.
    EXPECT_NO_THROW(alphaExtractor->open("view", "TEST", options)) << "logging before initLog must not fail";

    // The extractor and the writer of one library share the logger of the first good level.
    alphaExtractor->initLog(dravel::LogLevel::LOG_INFO);
    alphaWriter->initLog(dravel::LogLevel::LOG_TRACE);
    betaWriter->initLog(dravel::LogLevel::LOG_OFF);
    betaExtractor->initLog(dravel::LogLevel::LOG_INFO);

    const auto alphaLogger = spdlog::get("AlphaPlugin");
    const auto betaLogger = spdlog::get("BetaPlugin");
    ASSERT_NE(alphaLogger, nullptr);
    ASSERT_NE(betaLogger, nullptr);
    EXPECT_NE(alphaLogger, betaLogger);
    EXPECT_EQ(alphaLogger->level(), spdlog::level::info);
    EXPECT_EQ(betaLogger->level(), spdlog::level::off);

    // At info, both of open's messages appear; Beta's logger is off and writes nothing.
    EXPECT_EQ(capture("AlphaPlugin", [&] { alphaExtractor->open("view", "TEST", options); }),
              "info Opening view\nwarning Test warning\n");
    EXPECT_EQ(capture("BetaPlugin", [&] { betaExtractor->open("view", "TEST", options); }), "");
}

// The plug-in's open throws the error type named by `name`, with the message "test " followed by
// the name; the host must catch it by that exact type.
template <typename ErrorType>
void expectCaughtByType(sorvex::ExtractorPlugin* plugin, const std::string& name)
{
    SCOPED_TRACE(name);
    try {
        plugin->open(name, "TEST", sorvex::OptionMap{});
        ADD_FAILURE() << "nothing thrown";
    } catch (const ErrorType& e) {
        EXPECT_EQ(std::string(e.what()), "test " + name);
        // Every host error is also a dravel::Error and a std::exception.
        EXPECT_NE(dynamic_cast<const dravel::Error*>(&e), nullptr);
        EXPECT_NE(dynamic_cast<const std::exception*>(&e), nullptr);
    } catch (const std::exception& e) {
        ADD_FAILURE() << "caught only as std::exception: " << e.what();
    }
}

TEST(LoadedPluginTest, HostErrorsThrownInsideAPluginAreCaughtByTheirType)
{
    for (auto* library : {&alpha(), &beta()}) {
        sorvex::ExtractorPlugin* plugin = library->extractor();
        ASSERT_NE(plugin, nullptr);
        expectCaughtByType<dravel::Error>(plugin, "Error");
        expectCaughtByType<dravel::InvalidArgument>(plugin, "InvalidArgument");
        expectCaughtByType<sorvex::UnsupportedFormat>(plugin, "UnsupportedFormat");
        expectCaughtByType<sorvex::UnsupportedOperation>(plugin, "UnsupportedOperation");
        expectCaughtByType<sorvex::EncodingError>(plugin, "EncodingError");
    }
}

TEST(LoadedPluginTest, IdentityAndViewsCrossTheLibraryBoundary)
{
    sorvex::ExtractorPlugin* extractor = alpha().extractor();
    sorvex::WriterPlugin* writer = alpha().writer();
    ASSERT_TRUE(extractor && writer);
    // Both entry points report API 2, the writer reports version 1.2.3, and the library offers no
    // protocol.
    EXPECT_EQ(extractor->api(), 2u);
    EXPECT_EQ(writer->api(), 2u);
    EXPECT_EQ(writer->name(), "AlphaPlugin");
    EXPECT_EQ(beta().writer()->name(), "BetaPlugin");
    EXPECT_EQ(writer->version(), sorvex::PluginVersion(1, 2, 3));
    EXPECT_EQ(alpha().protocol(), nullptr);

    auto view = extractor->open("view", "TEST", sorvex::OptionMap{});
    auto image = dravel::ImageViewProvider::toImage(view);
    ASSERT_NE(image, nullptr);
    // The opened view is a single image, so the multi-image conversion yields null.
    EXPECT_EQ(dravel::MultiImageViewProvider::toMultiImage(view), nullptr);
    auto origin = image->viewOrigin();
    EXPECT_EQ(origin->displayName(), "AlphaPlugin Extractor");
    EXPECT_EQ(origin->dataOrigin(), dravel::ViewDataOrigin::GENERATED);
    try {
        // tilingInfo looks up extension id 1, which the test view does not register.
        image->tilingInfo();
        ADD_FAILURE() << "no tiling extension expected";
    } catch (const dravel::Error& e) {
        EXPECT_STREQ(e.what(), "Extension 1 not found");
    }
    uint8_t pixel = 0;
    // The pixel at {1, 0} of the test image holds 1.
    image->read({1, 0}, &pixel);
    EXPECT_EQ(pixel, 1);
}

TEST(LoadedPluginTest, WriterTemplateChecksTheFormatBeforeBuildingAWriter)
{
    sorvex::WriterPlugin* writer = beta().writer();
    ASSERT_NE(writer, nullptr);
    auto view = beta().extractor()->open("view", "TEST", sorvex::OptionMap{});
    const sorvex::OptionMap options;

    // The format must match "TEST" exactly, so lowercase, a trailing space, another format and an
    // empty string are all refused, and the message names both the format and the plug-in.
    for (const std::string format : {"test", "TEST ", "TIFF", ""}) {
        try {
            writer->open(view, "out.tst", format, options);
            ADD_FAILURE() << "format '" << format << "' accepted";
        } catch (const sorvex::UnsupportedFormat& e) {
            EXPECT_EQ(std::string(e.what()), "Format " + format + " not supported by the plugin BetaPlugin");
        }
    }
    // The stream form checks the format in the same way before any writer is built.
    EXPECT_THROW(writer->open(view, std::shared_ptr<dravel::StreamAccess>(), "tst", options), sorvex::UnsupportedFormat);

    EXPECT_EQ(writer->open(view, "out.tst", "TEST", options)->name(), "out.tst");
    // A writer opened on a stream is named "stream".
    EXPECT_EQ(writer->open(view, std::shared_ptr<dravel::StreamAccess>(), "TEST", options)->name(), "stream");
    // The writer's own refusal leaves open unchanged.
    EXPECT_THROW(writer->open(view, "refuse", "TEST", options), dravel::InvalidArgument);
}

} // namespace
