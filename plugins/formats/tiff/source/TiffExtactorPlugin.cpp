// TiffExtactorPlugin: the TIFF reader's entry object, exported as sorvex_extractor_plugin.
#include "TiffExtactorPlugin.h"

#include "PluginLogger.h"
#include "TiffSelector.h"

#include <dravel/Factories.h>
#include <sorvex/Errors.h>

#include <fmt/format.h>

// The same name is used in UnsupportedFormat messages.
const std::string TiffExtactorPlugin::s_name = "TiffPlugin";
const sorvex::PluginVersion TiffExtactorPlugin::s_version("4.2.0");
// "OME-TIFF" is supported but has no extension in the map below, so it can be reached only by
// naming the format.
const TiffExtactorPlugin::StringSet TiffExtactorPlugin::s_supportedFormats = {"TIFF", "OME-TIFF"};
// OME-TIFF data sets are recognised by content, not by extension.
const TiffExtactorPlugin::StringMap TiffExtactorPlugin::s_extensionMapping = {
    {"tif", "TIFF"}, {"tiff", "TIFF"}, {"gain", "TIFF"}, {"tf2", "TIFF"}, {"tf8", "TIFF"}, {"btf", "TIFF"},
};

// Defaulted destructor; the plug-in holds only static tables.
TiffExtactorPlugin::~TiffExtactorPlugin() = default;

const std::string& TiffExtactorPlugin::name() const
{
    return s_name;
}

const sorvex::PluginVersion& TiffExtactorPlugin::version() const
{
    return s_version;
}

void TiffExtactorPlugin::initLog(dravel::LogLevel level)
{
    // Only sets the log level of the plug-in's logger.
    PluginLogger::init(level);
}

const TiffExtactorPlugin::StringSet& TiffExtactorPlugin::supportedFormats() const
{
    return s_supportedFormats;
}

const TiffExtactorPlugin::StringMap& TiffExtactorPlugin::extensionMap() const
{
    return s_extensionMapping;
}

void TiffExtactorPlugin::checkFormat(const std::string& format) const
{
    // Set lookup is exact: "tiff" or "ome-tiff" is refused with UnsupportedFormat before any file
    // is touched.
    if (!s_supportedFormats.contains(format))
        throw sorvex::UnsupportedFormat(fmt::format("Format {0} not supported by the plugin {1}", format, name()).c_str());
}

std::shared_ptr<dravel::View> TiffExtactorPlugin::open(const std::string& path, const std::string& format,
                                                       const sorvex::OptionMap& options)
{
    checkFormat(format);
    // Picks the concrete extractor for the path and format.
    return TiffSelector::select(path, format, options);
}

std::shared_ptr<dravel::View> TiffExtactorPlugin::open(std::shared_ptr<dravel::StreamAccess> stream,
                                                       const std::string& format, const sorvex::OptionMap& options)
{
    // The format is checked before the stream is handed over, so a bad format never consumes it.
    checkFormat(format);
    return TiffSelector::select(std::move(stream), format, options);
}

std::shared_ptr<dravel::View> TiffExtactorPlugin::open(std::shared_ptr<dravel::RandomAccess> storage,
                                                       const std::string& format, const sorvex::OptionMap& options)
{
    // An empty storage gives an empty stream, refused after the format check.
    auto stream = dravel::StreamAccessFactory::fromRandomAccess(storage);
    // Storage is converted to a stream and takes the stream overload, so the format check runs
    // there once.
    return TiffExtactorPlugin::open(std::move(stream), format, options);
}

// The exported instance is constant-initialised. It exists before any dynamic initialisation,
// which requires the plug-in to have a constexpr constructor.
constinit TiffExtactorPlugin sorvex_extractor_plugin;
