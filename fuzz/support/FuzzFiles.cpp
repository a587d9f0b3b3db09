// Temporary folders, file writing and logger silencing for the fuzz targets.

#include "FuzzFiles.h"

#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace sorvex_fuzz {

TempFolder::TempFolder(const std::string& prefix)
{
    // mkdtemp replaces the trailing "XXXXXX" in place, so the pattern must end in them and be
    // writable, hence data() on a std::string.
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create a temporary folder " + pattern);
    // canonical resolves links in the temporary folder's path, giving path() its absolute,
    // resolved form.
    m_path = std::filesystem::canonical(pattern).string();
}

TempFolder::~TempFolder()
{
    // Errors are ignored because a destructor must not throw.
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // The stream state is checked after the write, so both a failed open and a short write throw.
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

void writeFile(const std::string& path, const std::string& text)
{
    writeFile(path, std::vector<uint8_t>(text.begin(), text.end()));
}

void silenceLogger(const std::string& name)
{
    if (const auto logger = spdlog::get(name)) {
        // The sinks are replaced rather than the logger dropped, so its level and message
        // formatting stay.
        logger->sinks().clear();
        logger->sinks().push_back(std::make_shared<spdlog::sinks::null_sink_mt>());
    }
}

} // namespace sorvex_fuzz
