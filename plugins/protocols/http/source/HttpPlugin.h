// HttpPlugin: the protocol plug-in object for "http" and "https" URIs.
#pragma once

#include <sorvex/Plugin.h>

#include <memory>
#include <string>

// Protocol plug-in for "http" and "https" URIs, opened through the host's URI factories.
class HttpPlugin : public sorvex::ProtocolPlugin {
public:
    constexpr HttpPlugin() = default;
    ~HttpPlugin() override = default;

    const std::string& name() const override;
    const sorvex::PluginVersion& version() const override;
    void initLog(dravel::LogLevel level) override;
    const StringSet& supportedSchemes() const override;
    bool exists(const std::string& uri) override;
    std::shared_ptr<dravel::RandomAccess> openReader(const std::string& uri, const sorvex::OptionMap& options) override;
    std::shared_ptr<dravel::StreamAccess> openWriter(const std::string& uri, const sorvex::OptionMap& options) override;
    StringSet list(const std::string& host, const std::string& prefix, const sorvex::OptionMap& options) override;
    void addCredentials(const std::string& host, const std::string& user, const std::string& password) override;

private:
    static const std::string s_name;
    static const sorvex::PluginVersion s_version;
    static const StringSet s_supportedSchemes;
};
