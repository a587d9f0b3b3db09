// PluginLogs: log level names and the plug-in loggers' output moved to standard error.
#include "PluginLogs.h"

#include "CommandLine.h"

#include <fmt/format.h>

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <array>
#include <utility>

namespace sorvex::tool {

dravel::LogLevel parseLogLevel(const std::string& name)
{
    static constexpr std::array<std::pair<const char*, dravel::LogLevel>, 5> levels = {{
        {"off", dravel::LogLevel::LOG_OFF},
        {"error", dravel::LogLevel::LOG_ERR},
        {"warning", dravel::LogLevel::LOG_WARNING},
        {"info", dravel::LogLevel::LOG_INFO},
        {"debug", dravel::LogLevel::LOG_DEBUG},
    }};
    for (const auto& [text, level] : levels)
        if (name == text) return level;
    throw UsageError(fmt::format("unknown log level '{}' (off, error, warning, info or debug)", name));
}

void sendPluginLogsToStandardError()
{
    // The plug-ins make their loggers in the host's spdlog registry when initLog is first
    // called, writing to standard output; their level stays as the plug-in set it.
    const auto sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>(spdlog::color_mode::automatic);
    spdlog::apply_all([&sink](const std::shared_ptr<spdlog::logger>& logger) {
        logger->sinks().clear();
        logger->sinks().push_back(sink);
    });
}

} // namespace sorvex::tool
