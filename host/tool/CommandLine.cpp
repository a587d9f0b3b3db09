// Parsing of the sorvex command's options, command and arguments, and its usage text.
#include "CommandLine.h"

#include "PluginLogs.h"

#include <fmt/format.h>

namespace sorvex::tool {

const char* usageText()
{
    return "Usage: sorvex [--plugins DIR] [--format NAME] [--log-level LEVEL] info <path-or-uri>\n"
           "       sorvex [--plugins DIR] [--format NAME] [--log-level LEVEL] convert <input> <output> [key=value ...]\n"
           "\n"
           "  --plugins DIR      load the plug-in libraries libsorvex-*.so of DIR (default: <sorvex dir>/../lib)\n"
           "  --format NAME      read the input as format NAME instead of choosing by its file extension\n"
           "  --log-level LEVEL  the plug-ins' log level: off, error, warning (default), info or debug;\n"
           "                     their logs go to standard error\n";
}

CommandLine parseCommandLine(int argc, char** argv)
{
    CommandLine line;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--help" || argument == "-h") {
            line.command = "help";
            return line;
        }
        if (argument == "--plugins" || argument == "--format" || argument == "--log-level") {
            if (i + 1 >= argc) throw UsageError(fmt::format("option {} needs a value", argument));
            const std::string value = argv[++i];
            if (argument == "--log-level")
                line.logLevel = parseLogLevel(value);
            else
                (argument == "--plugins" ? line.pluginFolder : line.format) = value;
            continue;
        }
        if (argument.size() > 1 && argument[0] == '-' && positional.empty())
            throw UsageError(fmt::format("unknown option '{}'", argument));
        positional.push_back(argument);
    }
    if (positional.empty()) throw UsageError("no command given");
    line.command = positional.front();
    line.arguments.assign(positional.begin() + 1, positional.end());
    if (line.command == "info") {
        if (line.arguments.size() != 1) throw UsageError("info takes one input");
    } else if (line.command == "convert") {
        if (line.arguments.size() < 2) throw UsageError("convert takes an input and an output");
    } else {
        throw UsageError(fmt::format("unknown command '{}'", line.command));
    }
    return line;
}

} // namespace sorvex::tool
