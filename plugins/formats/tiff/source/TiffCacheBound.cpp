// TiffCacheBound: physical memory and cgroup (v2 and v1) limits, and SORVEX_TIFF_CACHE_MB, turned into the cache's bound.
#include "TiffCacheBound.h"

#include "PluginLogger.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include <unistd.h>

namespace {

constexpr uint64_t SHARE_DIVISOR = 20; // 5 %

uint64_t _physicalMemory()
{
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) return 0;
    return uint64_t(pages) * uint64_t(pageSize);
}

std::optional<std::string> _readFile(const std::string& path)
{
    std::ifstream file(path);
    if (!file) return std::nullopt;
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The limit of the cgroup at `path` under `root` (`file` in it), or of the nearest ancestor that
// has one: a parent's limit bounds its children too, and a namespaced mount may show only the root.
std::optional<uint64_t> _lowestLimit(const std::string& root, std::string path, const char* file)
{
    std::optional<uint64_t> lowest;
    while (true) {
        if (const auto text = _readFile(root + path + (path.ends_with('/') ? "" : "/") + file))
            if (const auto limit = TiffCacheBound::parseCgroupLimit(*text))
                lowest = std::min(lowest.value_or(*limit), *limit);
        if (path.empty() || path == "/") break;
        path.erase(path.find_last_of('/'));
        if (path.empty()) path = "/";
    }
    return lowest;
}

// The memory limit of the process's cgroup: v2 (a line "0::<path>"), else v1 (the "memory" controller).
std::optional<uint64_t> _cgroupLimit()
{
    std::ifstream cgroups("/proc/self/cgroup");
    std::string line;
    std::optional<std::string> unified;
    std::optional<std::string> memory;
    while (std::getline(cgroups, line)) {
        const auto first = line.find(':');
        const auto second = first == std::string::npos ? std::string::npos : line.find(':', first + 1);
        if (second == std::string::npos) continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const std::string path = line.substr(second + 1);
        if (line.starts_with("0::")) unified = path;
        std::istringstream names(controllers);
        for (std::string name; std::getline(names, name, ',');)
            if (name == "memory") memory = path;
    }
    std::optional<uint64_t> limit;
    const auto lower = [&limit](std::optional<uint64_t> found) {
        if (found) limit = std::min(limit.value_or(*found), *found);
    };
    lower(_lowestLimit("/sys/fs/cgroup", unified.value_or("/"), "memory.max"));
    lower(_lowestLimit("/sys/fs/cgroup/memory", memory.value_or("/"), "memory.limit_in_bytes"));
    return limit;
}

} // namespace

uint64_t TiffCacheBound::forMemory(uint64_t physicalBytes, std::optional<uint64_t> cgroupLimitBytes)
{
    const uint64_t usable = std::min(physicalBytes, cgroupLimitBytes.value_or(physicalBytes));
    return std::max(usable / SHARE_DIVISOR, MINIMUM_BYTES);
}

std::optional<uint64_t> TiffCacheBound::parseCgroupLimit(std::string_view text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
    uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

std::optional<uint64_t> TiffCacheBound::parseMebibytes(std::string_view text)
{
    uint64_t mebibytes = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), mebibytes);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || mebibytes == 0 ||
        mebibytes > (std::numeric_limits<uint64_t>::max() >> 20))
        return std::nullopt;
    return mebibytes << 20;
}

namespace {

// Measured once, as the library loads: a reader that opened /proc and /sys files in the middle of
// opening an image would surprise a host that watches which files its readers open.
const uint64_t s_machineBound = TiffCacheBound::forMemory(_physicalMemory(), _cgroupLimit());

} // namespace

uint64_t TiffCacheBound::forThisMachine()
{
    return s_machineBound;
}

uint64_t TiffCacheBound::configured()
{
    const uint64_t machine = forThisMachine();
    const char* value = std::getenv(ENVIRONMENT_VARIABLE);
    if (!value) return machine;
    if (const auto bytes = parseMebibytes(value)) return *bytes;
    PLUGIN_LOG_WARN("{}=\"{}\" is not a positive whole number of mebibytes: the TIFF block cache keeps up to {} MiB",
                    ENVIRONMENT_VARIABLE, value, machine >> 20);
    return machine;
}
