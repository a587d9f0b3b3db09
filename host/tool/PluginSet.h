// PluginSet: the plug-in libraries of one folder, chosen by format, file extension or URI scheme.
#pragma once

#include <sorvex/Plugin.h>
#include <sorvex/PluginLibrary.h>

#include <memory>
#include <string>
#include <vector>

namespace sorvex::tool {

struct FormatChoice {
    ExtractorPlugin* extractor = nullptr;
    WriterPlugin* writer = nullptr;
    std::string format;
};

// The plug-in libraries of one folder, loaded the way the host loads them. Objects made by a
// plug-in must be released before this set.
class PluginSet {
public:
    // Each plug-in's log level is set first (logLevel); their logs go to standard error.
    PluginSet(const std::string& folder, dravel::LogLevel logLevel);

    // By the format name, or by the file extension through each plug-in's extensionMap();
    // dravel::Error naming what is missing.
    FormatChoice readerFor(const std::string& name, const std::string& format) const;
    FormatChoice writerFor(const std::string& name) const;
    ProtocolPlugin* protocolFor(const std::string& scheme) const;

    const std::string& folder() const { return m_folder; }

private:
    std::string m_folder;
    std::vector<std::unique_ptr<PluginLibrary>> m_libraries;
};

// The default folder: <directory of this executable>/../lib.
std::string defaultPluginFolder();

// The lower-case extension of the last path segment ("" when there is none).
std::string extensionOf(const std::string& name);

} // namespace sorvex::tool
