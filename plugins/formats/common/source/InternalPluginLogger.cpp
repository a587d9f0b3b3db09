// InternalPluginLogger: one-time creation of the logger, retried after a failure, and level mapping.
#include "InternalPluginLogger.h"

#include <dravel/Error.h>

#include <spdlog/sinks/stdout_color_sinks.h>

std::once_flag InternalPluginLogger::s_initFlag;
std::shared_ptr<InternalPluginLogger> InternalPluginLogger::s_instance;

void InternalPluginLogger::init(const std::string& name, dravel::LogLevel level)
{
    // A throwing initialize leaves the flag clear, so the next init tries again.
    std::call_once(s_initFlag, &InternalPluginLogger::initialize, name, level);
}

std::shared_ptr<InternalPluginLogger> InternalPluginLogger::instance()
{
    return s_instance;
}

void InternalPluginLogger::initialize(const std::string& name, dravel::LogLevel level)
{
    s_instance = std::make_shared<InternalPluginLogger>(name, level);
}

// The level is checked before the logger is created: a refused level must not leave a
// logger registered under the plug-in's name, or every later init would meet it.
InternalPluginLogger::InternalPluginLogger(const std::string& name, dravel::LogLevel level)
    : m_level(level)
{
    const spdlog::level::level_enum spdlogLevel = convertLogLevel(level);
    m_logger = spdlog::stdout_color_mt(name, spdlog::color_mode::automatic);
    m_logger->set_level(spdlogLevel);
}

spdlog::level::level_enum InternalPluginLogger::convertLogLevel(dravel::LogLevel level)
{
    const auto value = static_cast<int>(level);
    if (value < static_cast<int>(dravel::LogLevel::LOG_OFF) || value > static_cast<int>(dravel::LogLevel::LOG_TRACE)) {
        throw dravel::Error("unsupported log level");
    }
    // The host counts up from "off", spdlog counts down to it.
    return static_cast<spdlog::level::level_enum>(static_cast<int>(spdlog::level::off) - value);
}
