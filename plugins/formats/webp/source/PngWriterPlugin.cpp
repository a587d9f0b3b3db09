// The WebP writer's entry object and the identity of its template base.
#include "PngWriterPlugin.h"

#include "WebPPluginIdentity.h"

// Gives the writer base its name and version from the shared WebP plug-in identity.
template <>
const std::string AbstractWriterPlugin<WebPWriter>::s_name = WEBP_PLUGIN_NAME;
template <>
const sorvex::PluginVersion AbstractWriterPlugin<WebPWriter>::s_version(WEBP_PLUGIN_VERSION);

// Only "WEBP" is written, and the extension "webp" maps to it.
const PngWriterPlugin::StringSet PngWriterPlugin::s_supportedFormats = {"WEBP"};
const PngWriterPlugin::StringMap PngWriterPlugin::s_extensionMapping = {{"webp", "WEBP"}};

PngWriterPlugin::~PngWriterPlugin() = default;

const PngWriterPlugin::StringSet& PngWriterPlugin::supportedFormats() const
{
    return s_supportedFormats;
}

const PngWriterPlugin::StringMap& PngWriterPlugin::extensionMap() const
{
    return s_extensionMapping;
}

// constinit makes the build fail unless this object is constant-initialized, so no constructor
// runs at load time.
constinit PngWriterPlugin sorvex_writer_plugin;
