/*
 * Converts between "file" URIs and local paths with Boost.URL. toPath parses text as a URI
 * reference, refuses other schemes, empty paths, authorities that are not this machine, and NUL
 * bytes, then returns the decoded path. fromPath builds the URI from a host and an absolute path.
 * Every error message shows the URI through _redacted.
 */
#include "FileUri.h"

#include <dravel/Error.h>

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

namespace {

// URIs go into messages without their user-info, so that no password reaches a log.
std::string _redacted(boost::urls::url_view uri)
{
    // A url_view cannot be changed, so the user-info is removed from a copy.
    boost::urls::url copy(uri);
    copy.remove_userinfo();
    return std::string(copy.buffer());
}

bool _isLocalHost(boost::urls::url_view uri)
{
    // "file:/data/x" has no authority and names a local file.
    if (!uri.has_authority()) {
        return true;
    }
    if (uri.has_userinfo() || uri.has_port()) {
        return false;
    }
    const std::string host = uri.host();
    // The four-iterator std::equal also requires equal lengths, so "LocalHost" matches but
    // "localhost2" does not; only the host's bytes are lowercased, against the lowercase literal.
    return host.empty() || std::equal(host.begin(), host.end(), "localhost", "localhost" + 9,
                                      [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

} // namespace

namespace FileUri {

std::string toPath(const std::string& uri)
{
    // value() throws boost::system::system_error when the text is not a URI reference.
    const boost::urls::url_view parsed = boost::urls::parse_uri_reference(uri).value();
    // A reference with no scheme, such as "/data/a%20b.tif", is accepted.
    if (parsed.has_scheme() && parsed.scheme_id() != boost::urls::scheme::file) {
        throw dravel::InvalidArgument(fmt::format("URI scheme is not supported by FileSystem protocol: {}", _redacted(parsed)));
    }
    std::string path = parsed.path();
    if (path.empty()) {
        throw dravel::InvalidArgument(fmt::format("URI does not contain a valid path: {}", _redacted(parsed)));
    }
    // Another host would silently open a local file of the same path.
    if (!_isLocalHost(parsed)) {
        throw dravel::InvalidArgument(fmt::format("URI does not name a local file: {}", _redacted(parsed)));
    }
    // The C file functions would stop at the NUL and open another file.
    if (path.find('\0') != std::string::npos) {
        throw dravel::InvalidArgument(fmt::format("URI path contains a NUL character: {}", _redacted(parsed)));
    }
    return path;
}

bool hasScheme(const std::string& text)
{
    if (text.empty() || !std::isalpha(static_cast<unsigned char>(text.front()))) {
        return false;
    }
    // The scheme syntax of letters, digits, "+", "-" and "." is checked up to the first colon:
    // "img:001.tif" gives true, "a/b:c" gives false at "/", and text with no colon gives false.
    for (char c : text) {
        if (c == ':') {
            return true;
        }
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') {
            return false;
        }
    }
    return false;
}

std::string fromPath(const std::string& host, const std::string& absolutePath)
{
    boost::urls::url uri;
    uri.set_scheme_id(boost::urls::scheme::file);
    uri.set_host(host);
    uri.set_path(absolutePath);
    return std::string(uri.buffer());
}

} // namespace FileUri
