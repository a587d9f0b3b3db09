// statusKiB: one memory figure of this process from /proc/self/status, for the benchmark programs.
#pragma once

#include <fstream>
#include <string>

// The value in KiB of the /proc/self/status line that starts with `field` ("VmRSS:", "VmHWM:"),
// or -1 when there is none.
inline long statusKiB(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
    return -1;
}
