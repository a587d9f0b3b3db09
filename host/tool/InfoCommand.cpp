// The info command: the input's reader and format, then the view's description.
#include "Commands.h"
#include "ViewPrinter.h"

#include <iostream>

namespace sorvex::tool {

int runInfo(const PluginSet& plugins, const CommandLine& line)
{
    const OpenedInput input = openInput(plugins, line.arguments[0], line.format.value_or(""));
    std::cout << "Input: " << input.displayName << "\n"
              << "Reader: " << input.readerName << " (format " << input.format << ")\n";
    printView(std::cout, input.view);
    return 0;
}

} // namespace sorvex::tool
