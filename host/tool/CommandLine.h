// CommandLine: the sorvex command's options, command and arguments, and UsageError.
#pragma once

#include <dravel/Enums.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace sorvex::tool {

// A command line that cannot be run as given (exit status 2).
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct CommandLine {
    std::string command;                  // "info", "convert" or "help"
    std::vector<std::string> arguments;   // positional arguments after the command
    std::optional<std::string> pluginFolder;
    std::optional<std::string> format;
    dravel::LogLevel logLevel = dravel::LogLevel::LOG_WARNING; // of the plug-ins' logs, on standard error
};

CommandLine parseCommandLine(int argc, char** argv);
const char* usageText();

} // namespace sorvex::tool
