// PluginSet: loading of a folder's plug-in libraries and the choice of reader, writer or protocol.
#include "PluginSet.h"

#include "PluginLogs.h"

#include <dravel/Error.h>

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <iostream>

namespace sorvex::tool {

namespace fs = std::filesystem;

namespace {

bool isPluginLibrary(const fs::path& path)
{
    const std::string name = path.filename().string();
    // For example, "libsorvex-tiff.so" qualifies, while "libsorvex-tiff.so.1" does not, because
    // its extension is ".1".
    return name.rfind("libsorvex-", 0) == 0 && path.extension() == ".so";
}

} // namespace

std::string defaultPluginFolder()
{
    std::error_code error;
    // The executable's own path is read through the /proc/self/exe link. For example,
    // "/opt/sorvex/bin/sorvex" gives "/opt/sorvex/lib". If the link cannot be read, the relative
    // "lib" is returned, which resolves against the working directory.
    const fs::path executable = fs::read_symlink("/proc/self/exe", error);
    if (error) return "lib";
    return (executable.parent_path().parent_path() / "lib").string();
}

std::string extensionOf(const std::string& name)
{
    // Only the last segment is searched. For example, "dir.v2/scan.TIF" gives "tif" and
    // "dir.v2/README" gives "". A leading dot is not an extension, so ".hidden" also gives "".
    const auto slash = name.find_last_of('/');
    const std::string last = slash == std::string::npos ? name : name.substr(slash + 1);
    const auto dot = last.find_last_of('.');
    if (dot == std::string::npos || dot == 0) return "";
    std::string extension = last.substr(dot + 1);
    // Lower-casing lets "A.TIF" and "a.tif" find the same extensionMap key, so an upper-case key
    // in a plug-in's map can never match.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

PluginSet::PluginSet(const std::string& folder, dravel::LogLevel logLevel) : m_folder(folder)
{
    std::error_code error;
    // A missing or unreadable folder leaves the set empty instead of throwing, and every later
    // lookup then fails with its "no plug-in" error.
    if (!fs::is_directory(folder, error)) return;
    std::vector<fs::path> paths;
    for (const auto& entry : fs::directory_iterator(folder, error))
        if (isPluginLibrary(entry.path())) paths.push_back(entry.path());
    // Directory order is unspecified and the lookups below return the first match. Sorting makes
    // that choice repeatable when two libraries claim the same format, extension or scheme.
    std::sort(paths.begin(), paths.end());
    for (const auto& path : paths) {
        try {
            auto library = std::make_unique<PluginLibrary>(path.string());
            // The format plug-ins log from their first operation on: the level comes first.
            if (auto* extractor = library->extractor()) extractor->initLog(logLevel);
            if (auto* writer = library->writer()) writer->initLog(logLevel);
            if (auto* protocol = library->protocol()) protocol->initLog(logLevel);
            m_libraries.push_back(std::move(library));
        } catch (const std::exception& failure) {
            std::cerr << "sorvex: warning: plug-in " << path.string() << " not loaded: " << failure.what() << "\n";
        }
    }
    // This runs after every initLog, so the loggers those calls create already exist when their
    // sinks are replaced.
    sendPluginLogsToStandardError();
}

FormatChoice PluginSet::readerFor(const std::string& name, const std::string& format) const
{
    // An explicit format overrides the extension and the name is not consulted, so even a name
    // with no extension is accepted.
    if (!format.empty()) {
        for (const auto& library : m_libraries)
            if (auto* extractor = library->extractor(); extractor && extractor->supportedFormats().count(format))
                return {extractor, nullptr, format};
        throw dravel::Error(fmt::format("no plug-in reads format '{}'", format));
    }
    const std::string extension = extensionOf(name);
    if (extension.empty())
        throw dravel::Error(fmt::format("cannot tell the format of '{}': it has no file extension (name one with --format NAME)", name));
    for (const auto& library : m_libraries) {
        auto* extractor = library->extractor();
        if (!extractor) continue;
        const auto& map = extractor->extensionMap();
        // The map's value, not the extension, is returned as the format name.
        if (auto found = map.find(extension); found != map.end()) return {extractor, nullptr, found->second};
    }
    throw dravel::Error(fmt::format("no plug-in reads files with extension '{}'", extension));
}

FormatChoice PluginSet::writerFor(const std::string& name) const
{
    const std::string extension = extensionOf(name);
    if (extension.empty()) throw dravel::Error(fmt::format("cannot tell the format to write '{}' in: it has no file extension", name));
    for (const auto& library : m_libraries) {
        auto* writer = library->writer();
        if (!writer) continue;
        const auto& map = writer->extensionMap();
        // Writers are chosen by the output name's extension alone; unlike readerFor, there is no
        // format override.
        if (auto found = map.find(extension); found != map.end()) return {nullptr, writer, found->second};
    }
    throw dravel::Error(fmt::format("no plug-in writes files with extension '{}'", extension));
}

ProtocolPlugin* PluginSet::protocolFor(const std::string& scheme) const
{
    for (const auto& library : m_libraries)
        if (auto* protocol = library->protocol(); protocol && protocol->supportedSchemes().count(scheme)) return protocol;
    throw dravel::Error(fmt::format("no plug-in serves URI scheme '{}'", scheme));
}

} // namespace sorvex::tool
