#include "HttpPlugin.h"

#include "PasswordScrubber.h"

#include <dravel/Error.h>
#include <dravel/Factories.h>
#include <dravel/Uri.h>
#include <sorvex/Errors.h>

#include <exception>
#include <stdexcept>

const std::string HttpPlugin::s_name = "http_plugin";
const sorvex::PluginVersion HttpPlugin::s_version("1.0.0");
const sorvex::Plugin::StringSet HttpPlugin::s_supportedSchemes = {"http", "https"};

namespace {

[[noreturn]] void _throwLike(const std::exception& error, const std::string& message)
{
    if (dynamic_cast<const dravel::InvalidArgument*>(&error) != nullptr) throw dravel::InvalidArgument(message);
    if (dynamic_cast<const sorvex::UnsupportedOperation*>(&error) != nullptr) throw sorvex::UnsupportedOperation(message.c_str());
    if (dynamic_cast<const dravel::Error*>(&error) != nullptr) throw dravel::Error(message);
    throw std::runtime_error(message);
}

// Runs `open`, re-throwing any error whose message would show the URI's password with that
// password removed; the error keeps its class as far as the host's classes go.
template <typename Open>
auto _withoutSecrets(const std::string& uriText, Open open) -> decltype(open())
{
    const PasswordScrubber scrubber(uriText);
    try {
        return open();
    } catch (const std::exception& error) {
        if (!scrubber.holdsSecret(error.what())) throw;
        _throwLike(error, scrubber.scrub(error.what()));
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
