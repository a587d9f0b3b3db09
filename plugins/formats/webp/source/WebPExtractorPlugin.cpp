// The WebP reader's entry object and the identity of its template base.
#include "WebPExtractorPlugin.h"

#include "WebPPluginIdentity.h"

// These explicit specialisations give the template base's static name and version their values for
// WebPExtractor. The values come from the identity header the writer also reports.
template <>
const std::string AbstractExtractorPlugin<WebPExtractor>::s_name = WEBP_PLUGIN_NAME;
template <>
const sorvex::PluginVersion AbstractExtractorPlugin<WebPExtractor>::s_version(WEBP_PLUGIN_VERSION);

const WebPExtractorPlugin::StringSet WebPExtractorPlugin::s_supportedFormats = {"WEBP"};
// A file extension of lower-case "webp" maps to the one supported format name, "WEBP".
const WebPExtractorPlugin::StringMap WebPExtractorPlugin::s_extensionMapping = {{"webp", "WEBP"}};

WebPExtractorPlugin::~WebPExtractorPlugin() = default;

const WebPExtractorPlugin::StringSet& WebPExtractorPlugin::supportedFormats() const
{
    return s_supportedFormats;
}

const WebPExtractorPlugin::StringMap& WebPExtractorPlugin::extensionMap() const
{
    return s_extensionMapping;
}

// The constexpr default constructor lets constinit initialise this exported object at compile
// time.
constinit WebPExtractorPlugin sorvex_extractor_plugin;
