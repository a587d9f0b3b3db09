// InternalPluginLogger: the singleton spdlog logger of a plug-in library and its level mapping.
#pragma once

#include <dravel/Enums.h>

#include <spdlog/common.h>
#include <spdlog/logger.h>

#include <memory>
#include <mutex>
#include <string>

// The one logger of a plug-in library, created by the first successful init and shared by
// the library's extractor and writer plug-in objects.
class InternalPluginLogger {
public:
    // Creates the singleton once; a failed attempt leaves nothing behind, so a later call retries.
    static void init(const std::string& name, dravel::LogLevel level);
    // The singleton, or null before the first successful init.
    static std::shared_ptr<InternalPluginLogger> instance();

    InternalPluginLogger(const std::string& name, dravel::LogLevel level);

    std::shared_ptr<spdlog::logger> logger() const { return m_logger; }
    dravel::LogLevel logLevel() const { return m_level; }

private:
    static void initialize(const std::string& name, dravel::LogLevel level);
    // spdlog's level for a host level; dravel::Error for a value outside the host's range.
    static spdlog::level::level_enum convertLogLevel(dravel::LogLevel level);

    std::shared_ptr<spdlog::logger> m_logger;
    dravel::LogLevel m_level;

    static std::once_flag s_initFlag;
    static std::shared_ptr<InternalPluginLogger> s_instance;
};
