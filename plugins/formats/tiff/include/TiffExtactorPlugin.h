// TiffExtactorPlugin: the TIFF reader's entry object, exported as sorvex_extractor_plugin.
#pragma once

#include <dravel/Enums.h>
#include <dravel/Stream.h>
#include <dravel/View.h>
#include <sorvex/OptionMap.h>
#include <sorvex/Plugin.h>
#include <sorvex/PluginVersion.h>

#include <memory>
#include <string>

// The TIFF reader's entry object. It holds no data, so the exported object is usable as soon
// as the library is mapped.
class TiffExtactorPlugin : public sorvex::ExtractorPlugin {
public:
    constexpr TiffExtactorPlugin() = default;
    ~TiffExtactorPlugin() override;

    const std::string& name() const override;
    const sorvex::PluginVersion& version() const override;
    // Only the library's first call has an effect.
    void initLog(dravel::LogLevel level) override;
    const StringSet& supportedFormats() const override;
    const StringMap& extensionMap() const override;

    // sorvex::UnsupportedFormat "Format {0} not supported by the plugin {1}" for a format
    // name not in supportedFormats() (exact, case-sensitive).
    std::shared_ptr<dravel::View> open(const std::string& path, const std::string& format,
                                       const sorvex::OptionMap& options) override;
    std::shared_ptr<dravel::View> open(std::shared_ptr<dravel::StreamAccess> stream, const std::string& format,
                                       const sorvex::OptionMap& options) override;
    std::shared_ptr<dravel::View> open(std::shared_ptr<dravel::RandomAccess> storage, const std::string& format,
                                       const sorvex::OptionMap& options) override;

private:
    void checkFormat(const std::string& format) const;

    static const std::string s_name;
    static const sorvex::PluginVersion s_version;
    static const StringSet s_supportedFormats;
    static const StringMap s_extensionMapping;
};

extern __attribute__((visibility("default"))) TiffExtactorPlugin sorvex_extractor_plugin;
