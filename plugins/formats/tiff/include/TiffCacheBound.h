// TiffCacheBound: the bound of the process's block cache, from the memory the process may use or the environment.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// The block cache keeps a share of the memory the process may use, as other block caches do, so
// that the views a host reads in turns keep their blocks on a large machine and a small container
// is not crowded. SORVEX_TIFF_CACHE_MB (whole mebibytes) sets it instead.
namespace TiffCacheBound {

constexpr uint64_t MINIMUM_BYTES = uint64_t(64) << 20;
constexpr const char* ENVIRONMENT_VARIABLE = "SORVEX_TIFF_CACHE_MB";

// A twentieth of the smaller of `physicalBytes` and `cgroupLimitBytes` (none: no limit), never
// less than MINIMUM_BYTES.
uint64_t forMemory(uint64_t physicalBytes, std::optional<uint64_t> cgroupLimitBytes);
// forMemory of this machine's physical memory and the process's cgroup limit, as the library loaded.
uint64_t forThisMachine();
// The limit in a cgroup's memory.max or memory.limit_in_bytes; none for "max" or an unreadable text.
std::optional<uint64_t> parseCgroupLimit(std::string_view text);
// A positive whole number of mebibytes, in bytes; none for anything else (empty, signs, spaces,
// fractions, zero, a value beyond 64 bits of bytes).
std::optional<uint64_t> parseMebibytes(std::string_view text);
// The bound in force: SORVEX_TIFF_CACHE_MB when it holds a positive whole number, else the
// machine's (an invalid value is ignored with a warning through the plug-in's logger).
uint64_t configured();

} // namespace TiffCacheBound
