#pragma once

// Watches the files that the process opens while a fuzzed call runs: the fuzz targets that
// name files from their input check that nothing else is opened.

#include <functional>
#include <string>

namespace sorvex_fuzz {

// While a guard lives, every open(), openat() and fopen() of the process passes the path (made
// absolute, with symbolic links resolved as far as it exists) to `allowed` first; a path that
// it refuses is reported on stderr and the process aborts before the file is opened, so that
// libFuzzer keeps the input. Guards do not nest.
class OpenGuard {
public:
    using Check = std::function<bool(const std::string& path)>;

    OpenGuard(std::string what, Check allowed);
    ~OpenGuard();
    OpenGuard(const OpenGuard&) = delete;
    OpenGuard& operator=(const OpenGuard&) = delete;
};

// Reports a finding on stderr and aborts (libFuzzer then keeps the input); the guard, if any,
// is disarmed first so that libFuzzer can write the input.
[[noreturn]] void reportFinding(const std::string& message);

// The path as the guard sees it: absolute, with symbolic links resolved as far as it exists.
std::string resolvedPath(const std::string& path);

// True when `path` is `folder` itself or lies below it (both resolved).
bool isInside(const std::string& path, const std::string& folder);

} // namespace sorvex_fuzz
