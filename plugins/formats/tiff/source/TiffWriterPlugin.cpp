// The TIFF writer's entry object, exported as sorvex_writer_plugin.
#include "AbstractWriterPlugin.h"
#include "TiffWriter.h"

#include <sorvex/Plugin.h>

// Both entry objects of the library share this identity.
template <>
const std::string AbstractWriterPlugin<TiffWriter>::s_name = "TiffPlugin";
template <>
const sorvex::PluginVersion AbstractWriterPlugin<TiffWriter>::s_version("4.2.0");

class TiffWriterPlugin : public AbstractWriterPlugin<TiffWriter> {
public:
    constexpr TiffWriterPlugin() = default;
    ~TiffWriterPlugin() override = default;

    const StringSet& supportedFormats() const override { return s_supportedFormats; }
    const StringMap& extensionMap() const override { return s_extensionMapping; }

private:
    static const StringSet s_supportedFormats;
    static const StringMap s_extensionMapping;
};

const TiffWriterPlugin::StringSet TiffWriterPlugin::s_supportedFormats = {"TIFF"};
// Written extensions only: "tf2", "tf8" and "btf" are read but not offered for writing.
const TiffWriterPlugin::StringMap TiffWriterPlugin::s_extensionMapping = {
    {"tif", "TIFF"},
    {"tiff", "TIFF"},
    {"gain", "TIFF"},
};

extern __attribute__((visibility("default"))) TiffWriterPlugin sorvex_writer_plugin;
constinit TiffWriterPlugin sorvex_writer_plugin;
