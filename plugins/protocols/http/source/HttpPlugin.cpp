#include "HttpPlugin.h"

#include "PasswordScrubber.h"

#include <dravel/Error.h>
#include <dravel/Factories.h>
#include <dravel/Uri.h>
#include <sorvex/Errors.h>

const std::string HttpPlugin::s_name = "http_plugin";
const sorvex::PluginVersion HttpPlugin::s_version("1.0.0");
const sorvex::Plugin::StringSet HttpPlugin::s_supportedSchemes = {"http", "https"};

namespace {

// Runs `open`, re-throwing any error whose message would show the URI's password with that
// password removed; the error keeps its class.
template <typename Open>
auto _withoutSecrets(const std::string& uriText, Open open) -> decltype(open())
{
    const PasswordScrubber scrubber(uriText);
    try {
        return open();
    } catch (const dravel::InvalidArgument& error) {
        if (!scrubber.holdsSecret(error.what())) throw;
        throw dravel::InvalidArgument(scrubber.scrub(error.what()));
    } catch (const sorvex::UnsupportedOperation& error) {
        if (!scrubber.holdsSecret(error.what())) throw;
        throw sorvex::UnsupportedOperation(scrubber.scrub(error.what()).c_str());
    } catch (const dravel::Error& error) {
        if (!scrubber.holdsSecret(error.what())) throw;
        throw dravel::Error(scrubber.scrub(error.what()));
    }
}

// Other schemes would reach the host's factories, which also open local files.
// Credentials over plain http would travel in clear text.
dravel::Uri _checkedUri(const std::string& uriText, const sorvex::Plugin::StringSet& schemes)
{
    dravel::Uri uri(uriText);
    if (!schemes.contains(uri.scheme())) {
        throw dravel::InvalidArgument("URI scheme is not supported by HTTP protocol: " + uri.redacted());
    }
    if (uri.scheme() == "http" && !uri.userInfo().empty()) {
        throw dravel::InvalidArgument("Credentials in a URI are refused over plain http: " + uri.redacted());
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
    return _withoutSecrets(uri, [&] { return dravel::RandomAccessFactory::openURIRead(_checkedUri(uri, s_supportedSchemes)); });
}

std::shared_ptr<dravel::StreamAccess> HttpPlugin::openWriter(const std::string& uri, const sorvex::OptionMap&)
{
    return _withoutSecrets(uri, [&] { return dravel::StreamAccessFactory::openURIWrite(_checkedUri(uri, s_supportedSchemes)); });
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
