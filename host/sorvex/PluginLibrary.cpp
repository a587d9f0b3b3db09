// PluginLibrary: dlopen of a plug-in library and lookup of its exported entry objects.
#include <sorvex/PluginLibrary.h>

#include <dravel/Error.h>

#include <dlfcn.h>

namespace sorvex {

// Local scope keeps each plug-in's own (hidden) singletons apart from another plug-in's.
PluginLibrary::PluginLibrary(const std::string& path) : m_path(path), m_handle(::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL))
{
    if (m_handle == nullptr) {
        const char* reason = ::dlerror();
        throw dravel::Error("Cannot load plug-in library '" + path + "': " + (reason ? reason : "unknown error"));
    }
}

PluginLibrary::~PluginLibrary()
{
    if (m_handle != nullptr) ::dlclose(m_handle);
}

void* PluginLibrary::symbol(const char* name) const { return ::dlsym(m_handle, name); }

// Each exported object is the plug-in itself; its address is that of its single base.
ExtractorPlugin* PluginLibrary::extractor() const
{
    return static_cast<ExtractorPlugin*>(symbol("sorvex_extractor_plugin"));
}

WriterPlugin* PluginLibrary::writer() const { return static_cast<WriterPlugin*>(symbol("sorvex_writer_plugin")); }

ProtocolPlugin* PluginLibrary::protocol() const { return static_cast<ProtocolPlugin*>(symbol("sorvex_protocol_plugin")); }

} // namespace sorvex
