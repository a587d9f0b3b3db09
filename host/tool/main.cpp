// sorvex: the stand-in host's command. Loads the plug-ins of the build and uses them the way
// the host does: `info` describes an image, `convert` reads one and writes it in another file.

#include "Commands.h"

#include <dravel/Error.h>

#include <exception>
#include <filesystem>
#include <iostream>

using namespace sorvex::tool;

namespace {

// Errors are turned into messages while the plug-ins are still loaded: an exception object
// made by a plug-in must not outlive its library.
int runCommand(const CommandLine& line)
{
    const PluginSet plugins(line.pluginFolder.value_or(defaultPluginFolder()), line.logLevel);
    try {
        return line.command == "info" ? runInfo(plugins, line) : runConvert(plugins, line);
    } catch (const UsageError& error) {
        std::cerr << "sorvex: " << error.what() << "\n" << usageText();
        return 2;
    } catch (const std::exception& error) {
        std::cerr << "sorvex: " << error.what() << "\n";
        return 1;
    } catch (...) {
        std::cerr << "sorvex: unknown failure\n";
        return 1;
    }
}

} // namespace

int main(int argc, char** argv)
{
    CommandLine line;
    try {
        line = parseCommandLine(argc, argv);
    } catch (const UsageError& error) {
        std::cerr << "sorvex: " << error.what() << "\n" << usageText();
        return 2;
    }
    if (line.command == "help") {
        std::cout << usageText();
        return 0;
    }
    if (line.pluginFolder) {
        std::error_code error;
        if (!std::filesystem::is_directory(*line.pluginFolder, error)) {
            std::cerr << "sorvex: plug-in folder '" << *line.pluginFolder << "' not found\n";
            return 2;
        }
    }
    try {
        return runCommand(line);
    } catch (const std::exception& error) {
        std::cerr << "sorvex: " << error.what() << "\n";
        return 1;
    }
}
