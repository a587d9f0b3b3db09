// AbstractWriterPlugin: the writer plug-in object over a writer type, with identity, logging and format check.
#pragma once

#include "PluginLogger.h"

#include <dravel/Enums.h>
#include <dravel/Stream.h>
#include <dravel/View.h>
#include <dravel/Writer.h>
#include <sorvex/Errors.h>
#include <sorvex/OptionMap.h>
#include <sorvex/Plugin.h>
#include <sorvex/PluginVersion.h>

#include <fmt/format.h>

#include <memory>
#include <string>

// Writer plug-in object over WriterType: identity, logger set-up and the format check.
// The derived class names its formats; each library defines s_name and s_version once for
// its instantiation, e.g.
//   template <> const std::string AbstractWriterPlugin<TiffWriter>::s_name = "TiffPlugin";
template <typename WriterType>
class AbstractWriterPlugin : public sorvex::WriterPlugin {
public:
    constexpr AbstractWriterPlugin() = default;
    ~AbstractWriterPlugin() override = default;

    const std::string& name() const override { return s_name; }
    const sorvex::PluginVersion& version() const override { return s_version; }
    void initLog(dravel::LogLevel level) override { PluginLogger::init(level); }

    std::shared_ptr<dravel::Writer> open(std::shared_ptr<dravel::View> src, const std::string& dst, const std::string& format,
                                         const sorvex::OptionMap& options) override
    {
        return _open(std::move(src), std::string(dst), format, options);
    }

    std::shared_ptr<dravel::Writer> open(std::shared_ptr<dravel::View> src, std::shared_ptr<dravel::StreamAccess> dst,
                                         const std::string& format, const sorvex::OptionMap& options) override
    {
        return _open(std::move(src), std::move(dst), format, options);
    }

private:
    template <typename OutputType>
    std::shared_ptr<dravel::Writer> _open(std::shared_ptr<dravel::View> src, OutputType dst, const std::string& format,
                                          const sorvex::OptionMap& options)
    {
        if (!supportedFormats().contains(format)) {
            throw sorvex::UnsupportedFormat(
                fmt::format("Format {0} not supported by the plugin {1}", format, name()).c_str());
        }
        return std::make_shared<WriterType>(std::move(src), std::move(dst), format, options);
    }

    static const std::string s_name;
    static const sorvex::PluginVersion s_version;
};
