// LogCapture: what a plug-in logger writes, collected as lines in tests, and the linked plug-in's logger.
#pragma once

#include "PluginLogger.h"

#include <dravel/Enums.h>

#include <spdlog/logger.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

// Collects what a plug-in logger writes while it lives, one "level: message" line per entry.
// Other tests of the process may have quietened the logger: it logs from info up meanwhile.
class LogCapture {
public:
    explicit LogCapture(std::shared_ptr<spdlog::logger> logger)
        : m_logger(std::move(logger)), m_sink(std::make_shared<spdlog::sinks::ostream_sink_mt>(m_stream)),
          m_previousLevel(m_logger->level())
    {
        m_sink->set_pattern("%l: %v");
        m_logger->sinks().push_back(m_sink);
        m_logger->set_level(spdlog::level::info);
    }
    ~LogCapture()
    {
        m_logger->set_level(m_previousLevel);
        auto& sinks = m_logger->sinks();
        sinks.erase(std::remove(sinks.begin(), sinks.end(), m_sink), sinks.end());
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const
    {
        std::vector<std::string> result;
        std::istringstream input(m_stream.str());
        for (std::string line; std::getline(input, line);)
            result.push_back(line);
        return result;
    }
    // Entries equal to `line` ("warning: text").
    long count(const std::string& line) const
    {
        const auto all = lines();
        return std::count(all.begin(), all.end(), line);
    }
    // Entries of that level, whatever their text.
    long countLevel(const std::string& level) const
    {
        const auto all = lines();
        return std::count_if(all.begin(), all.end(), [&](const std::string& l) { return l.rfind(level + ": ", 0) == 0; });
    }

private:
    std::ostringstream m_stream;
    std::shared_ptr<spdlog::logger> m_logger;
    std::shared_ptr<spdlog::sinks::ostream_sink_mt> m_sink;
    spdlog::level::level_enum m_previousLevel;
};

// The logger of the plug-in code linked into the tests. Its name is taken out of spdlog's
// registry so that the loaded plug-in library can register its own logger of the same name.
inline std::shared_ptr<spdlog::logger> linkedPluginLogger()
{
    spdlog::drop("TiffPlugin");
    PluginLogger::init(dravel::LogLevel::LOG_INFO);
    spdlog::drop("TiffPlugin");
    return PluginLogger::logger();
}
