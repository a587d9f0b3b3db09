#pragma once

// Files for the fuzz targets that work on a folder: a temporary folder that lives as long as the
// process, and writing bytes into it.

#include <cstdint>
#include <string>
#include <vector>

namespace sorvex_fuzz {

// A new folder under the system's temporary folder, removed with everything in it when the
// object goes (a crashed run leaves it behind).
class TempFolder {
public:
    explicit TempFolder(const std::string& prefix);
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    // Absolute, with symbolic links resolved.
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

// Writes `bytes` to `path` (creating or truncating it); std::runtime_error on failure.
void writeFile(const std::string& path, const std::vector<uint8_t>& bytes);
void writeFile(const std::string& path, const std::string& text);

// Turns the named plug-in logger's output off while keeping its level, so that the messages
// are still formatted (and fuzzed) without filling the fuzzer's output.
void silenceLogger(const std::string& name);

} // namespace sorvex_fuzz
