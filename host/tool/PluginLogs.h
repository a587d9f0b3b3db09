// PluginLogs: the command's log level names and the routing of the plug-ins' logs to standard error.
#pragma once

#include <dravel/Enums.h>

#include <string>

namespace sorvex::tool {

// "off", "error", "warning", "info" or "debug" as the host level that initLog takes;
// UsageError for any other text.
dravel::LogLevel parseLogLevel(const std::string& name);

// Sends every logger that the loaded plug-ins made to standard error: standard output carries
// the command's results only.
void sendPluginLogsToStandardError();

} // namespace sorvex::tool
