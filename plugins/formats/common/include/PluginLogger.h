// PluginLogger and the PLUGIN_LOG macros: logging through the plug-in library's one logger.
#pragma once

#include <dravel/Enums.h>

#include <spdlog/logger.h>

#include <memory>

// The plug-in library's one logger, named after the plug-in ("TiffPlugin", "WebPPlugin").
class PluginLogger {
public:
    // Creates the logger on the first successful call; later calls change nothing.
    static void init(dravel::LogLevel level);
    // The logger, or null before the first successful init.
    static std::shared_ptr<spdlog::logger> logger();
};

// Log sites pass their source location; the function is named without qualification.
// A message logged before init is dropped.
#define PLUGIN_LOG(level, ...)                                                                       \
    do {                                                                                             \
        if (auto pluginLogger_ = ::PluginLogger::logger())                                           \
            pluginLogger_->log(::spdlog::source_loc{__FILE__, __LINE__, __func__}, level, __VA_ARGS__); \
    } while (false)
#define PLUGIN_LOG_INFO(...) PLUGIN_LOG(::spdlog::level::info, __VA_ARGS__)
#define PLUGIN_LOG_WARN(...) PLUGIN_LOG(::spdlog::level::warn, __VA_ARGS__)
