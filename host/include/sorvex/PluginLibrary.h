// PluginLibrary: a loaded plug-in library and the entry objects it exports.
#pragma once

#include <dravel/Export.h>
#include <sorvex/Plugin.h>

#include <string>

namespace sorvex {

// Opens a plug-in library (local symbol scope) and hands out its exported objects, the way
// the host does. Objects made by the plug-in must be released before the library.
class SORVEX_API PluginLibrary {
public:
    explicit PluginLibrary(const std::string& path);
    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;
    ~PluginLibrary();

    const std::string& path() const { return m_path; }

    // The exported objects; null when the library does not export that kind.
    ExtractorPlugin* extractor() const;
    WriterPlugin* writer() const;
    ProtocolPlugin* protocol() const;

private:
    void* symbol(const char* name) const;

    std::string m_path;
    void* m_handle;
};

} // namespace sorvex
