// Tests of the plug-in logger: refused levels leave nothing, the first good level holds, level mapping.
#include "InternalPluginLogger.h"
#include "PluginLogger.h"

#include <dravel/Error.h>

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <sstream>
#include <string>

namespace {

// The copy of the common code linked into this test is built for "CommonTests". This is the
// only test that initialises it: the singleton lives as long as the process.
TEST(PluginLoggerTest, RefusedLevelLeavesNothingAndTheFirstGoodLevelHolds)
{
    // Before any init there is no logger, and the warning macro on the next line must drop its
    // message without throwing.
    EXPECT_EQ(PluginLogger::logger(), nullptr);
    EXPECT_NO_THROW(PLUGIN_LOG_WARN("dropped before init {0}", 1));

    try {
        // Level 7 is one past the highest level the second test accepts (0 to 6), so init must
        // throw and leave no singleton and no registered logger; only then is the INFO init below
        // the first one to take hold.
        PluginLogger::init(static_cast<dravel::LogLevel>(7));
        ADD_FAILURE() << "level 7 accepted";
    } catch (const dravel::Error& e) {
        EXPECT_STREQ(e.what(), "unsupported log level");
    }
    EXPECT_EQ(InternalPluginLogger::instance(), nullptr);
    EXPECT_EQ(spdlog::get("CommonTests"), nullptr) << "a refused level registered a logger";

    // The first accepted init makes the logger under the name this copy was built for, registers
    // it with spdlog and sets the mapped level.
    PluginLogger::init(dravel::LogLevel::LOG_INFO);
    const auto logger = PluginLogger::logger();
    ASSERT_NE(logger, nullptr);
    EXPECT_EQ(logger->name(), "CommonTests");
    EXPECT_EQ(spdlog::get("CommonTests"), logger);
    EXPECT_EQ(logger->level(), spdlog::level::info);

    // A second init is ignored: the same logger keeps the level of the first init, and so does the
    // singleton.
    PluginLogger::init(dravel::LogLevel::LOG_TRACE);
    EXPECT_EQ(PluginLogger::logger(), logger);
    EXPECT_EQ(logger->level(), spdlog::level::info);
    EXPECT_EQ(InternalPluginLogger::instance()->logLevel(), dravel::LogLevel::LOG_INFO);

    std::ostringstream out;
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
    // The pattern prints level, source file, function and message, so the expected text shows the
    // call site the macros pass on.
    sink->set_pattern("%l|%s|%!|%v");
    logger->sinks().push_back(sink);
    PLUGIN_LOG_WARN("TIFF Warning in {0}: {1}", "TIFFReadDirectory", "unknown tag");
    PLUGIN_LOG_INFO("plain text");
    // Debug is below info, so this line must not reach the stream.
    logger->debug("below the level");
    // The sink is removed before `out` goes out of scope, so the process-long logger never writes
    // into a destroyed stream.
    logger->sinks().pop_back();

    EXPECT_EQ(out.str(), "warning|PluginLoggerTest.cpp|TestBody|TIFF Warning in TIFFReadDirectory: unknown tag\n"
                         "info|PluginLoggerTest.cpp|TestBody|plain text\n");
}

TEST(PluginLoggerTest, HostLevelsMapOntoSpdlogLevels)
{
    for (int level = 0; level <= 6; ++level) {
        const std::string name = "level-map-" + std::to_string(level);
        InternalPluginLogger logger(name, static_cast<dravel::LogLevel>(level));
        // Host levels run opposite to spdlog's: host 0 gives spdlog level 6 (off) and host 6 gives
        // 0 (trace); host 4 gives 2, which is info.
        EXPECT_EQ(logger.logger()->level(), static_cast<spdlog::level::level_enum>(6 - level)) << name;
        EXPECT_EQ(logger.logLevel(), static_cast<dravel::LogLevel>(level));
        // Each constructed logger registers its name with spdlog; dropping it leaves the registry
        // as the test found it.
        spdlog::drop(name);
    }
    for (int level : {-1, 7, 100}) {
        const std::string name = "level-map-" + std::to_string(level);
        EXPECT_THROW(InternalPluginLogger(name, static_cast<dravel::LogLevel>(level)), dravel::Error) << name;
        EXPECT_EQ(spdlog::get(name), nullptr) << name;
    }
}

} // namespace
