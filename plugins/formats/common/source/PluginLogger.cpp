// PluginLogger: the plug-in's logger created under its name, or null before init.
#include "PluginLogger.h"

#include "InternalPluginLogger.h"

#ifndef SORVEX_PLUGIN_NAME
#error "SORVEX_PLUGIN_NAME must name the plug-in this common code is built for"
#endif

void PluginLogger::init(dravel::LogLevel level)
{
    InternalPluginLogger::init(SORVEX_PLUGIN_NAME, level);
}

std::shared_ptr<spdlog::logger> PluginLogger::logger()
{
    // Null before init: the log macros then drop the message instead of failing the caller.
    const auto instance = InternalPluginLogger::instance();
    return instance ? instance->logger() : nullptr;
}
