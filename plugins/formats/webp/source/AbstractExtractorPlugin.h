// Extractor plug-in object over a view class: identity, logger set-up and the format check.
#pragma once

#include "PluginLogger.h"

#include <dravel/Enums.h>
#include <dravel/Stream.h>
#include <dravel/View.h>
#include <sorvex/Errors.h>
#include <sorvex/OptionMap.h>
#include <sorvex/Plugin.h>
#include <sorvex/PluginVersion.h>

#include <fmt/format.h>

#include <memory>
#include <string>

// The derived class names its formats; the library defines s_name and s_version once for its
// instantiation, e.g.
//   template <> const std::string AbstractExtractorPlugin<WebPExtractor>::s_name = "WebPPlugin";
template <typename T>
class AbstractExtractorPlugin : public sorvex::ExtractorPlugin {
public:
    // Being constexpr, this lets a derived plug-in with no data of its own be
    // constant-initialized, as a constinit object requires.
    constexpr AbstractExtractorPlugin() = default;
    ~AbstractExtractorPlugin() override = default;

    // Both return references to the per-instantiation statics, so a caller may keep them for as
    // long as the library is loaded.
    const std::string& name() const override { return s_name; }
    const sorvex::PluginVersion& version() const override { return s_version; }
    void initLog(dravel::LogLevel level) override { PluginLogger::init(level); }

    // Each of the three open overloads hands its source to _open; the stream and storage pointers
    // are moved, so the new view takes over the caller's reference.
    std::shared_ptr<dravel::View> open(const std::string& path, const std::string& format,
                                       const sorvex::OptionMap& options) override
    {
        return _open(path, format, options);
    }

    std::shared_ptr<dravel::View> open(std::shared_ptr<dravel::StreamAccess> stream, const std::string& format,
                                       const sorvex::OptionMap& options) override
    {
        return _open(std::move(stream), format, options);
    }

    std::shared_ptr<dravel::View> open(std::shared_ptr<dravel::RandomAccess> storage, const std::string& format,
                                       const sorvex::OptionMap& options) override
    {
        return _open(std::move(storage), format, options);
    }

private:
    // The format is checked before T is built, so T's constructor only receives a format that
    // supportedFormats() contains; T must be constructible from the source, the format and the
    // options.
    template <typename SourceType>
    std::shared_ptr<dravel::View> _open(SourceType&& source, const std::string& format, const sorvex::OptionMap& options)
    {
        if (!supportedFormats().contains(format)) {
            // For format "PNG" the message reads "Format PNG not supported by the plugin "
            // followed by this plug-in's name().
            throw sorvex::UnsupportedFormat(
                fmt::format("Format {0} not supported by the plugin {1}", format, name()).c_str());
        }
        return std::make_shared<T>(std::forward<SourceType>(source), format, options);
    }

    static const std::string s_name;
    static const sorvex::PluginVersion s_version;
};
