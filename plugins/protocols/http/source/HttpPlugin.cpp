// The "http" and "https" protocol plug-in: URIs opened through the host's URI factories.
#include "HttpPlugin.h"

#include "UserInfoScrubber.h"

#include <dravel/Error.h>
#include <dravel/Factories.h>
#include <dravel/Uri.h>
#include <sorvex/Errors.h>

const std::string HttpPlugin::s_name = "http_plugin";
const sorvex::PluginVersion HttpPlugin::s_version("1.0.0");
const sorvex::Plugin::StringSet HttpPlugin::s_supportedSchemes = {"http", "https"};

namespace {

// Runs `open`; an error whose message shows the URI's user-info leaves without it. The host
// builds its messages from the URI without user-info, so this only guards what a lower layer
// may echo.
template <typename Open>
auto _withoutUserInfo(const std::string& uriText, Open open) -> decltype(open())
{
    const UserInfoScrubber scrubber(uriText);
    try {
        return open();
    } catch (...) {
        scrubber.rethrowWithoutUserInfo();
    }
}

// Other schemes would reach the host's factories, which also open local files.
dravel::Uri _checkedUri(const std::string& uriText, const sorvex::Plugin::StringSet& schemes)
{
    dravel::Uri uri(uriText);
    if (!schemes.contains(uri.scheme())) {
        throw dravel::InvalidArgument("URI scheme is not supported by HTTP protocol: " + uri.redacted());
    }
    return uri;
}

} // namespace

const std::string& HttpPlugin::name() const
{
    return s_name;
}

const sorvex::PluginVersion& HttpPlugin::version() const
{
    return s_version;
}

void HttpPlugin::initLog(dravel::LogLevel)
{
}

const sorvex::Plugin::StringSet& HttpPlugin::supportedSchemes() const
{
    return s_supportedSchemes;
}

bool HttpPlugin::exists(const std::string&)
{
    throw sorvex::UnsupportedOperation("Existence check is not supported for HTTP protocol");
}

std::shared_ptr<dravel::RandomAccess> HttpPlugin::openReader(const std::string& uri, const sorvex::OptionMap&)
{
    return _withoutUserInfo(uri, [&] { return dravel::RandomAccessFactory::openURIRead(_checkedUri(uri, s_supportedSchemes)); });
}

std::shared_ptr<dravel::StreamAccess> HttpPlugin::openWriter(const std::string& uri, const sorvex::OptionMap&)
{
    return _withoutUserInfo(uri, [&] { return dravel::StreamAccessFactory::openURIWrite(_checkedUri(uri, s_supportedSchemes)); });
}

sorvex::Plugin::StringSet HttpPlugin::list(const std::string&, const std::string&, const sorvex::OptionMap&)
{
    throw sorvex::UnsupportedOperation("Listing is not supported for HTTP protocol");
}

void HttpPlugin::addCredentials(const std::string&, const std::string&, const std::string&)
{
    throw sorvex::UnsupportedOperation("Adding credentials is not supported for HTTP protocol");
}

__attribute__((visibility("default"))) constinit HttpPlugin sorvex_protocol_plugin;
