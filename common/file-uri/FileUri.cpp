// Conversions between "file" URIs and local paths.
#include "FileUri.h"

#include <dravel/Error.h>

#include <boost/url/parse.hpp>
#include <boost/url/pct_string_view.hpp>
#include <boost/url/url.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <string_view>
#include <vector>

namespace {

// URIs go into messages without their user-info, so that no password reaches a log.
std::string _redacted(boost::urls::url_view uri)
{
    // Copying into a mutable url leaves the caller's view untouched while user-info is stripped;
    // the buffer then holds the rest of the URI as written.
    boost::urls::url copy(uri);
    copy.remove_userinfo();
    return std::string(copy.buffer());
}

bool _equalsIgnoringCase(std::string_view text, std::string_view lowerCase)
{
    // The four-iterator std::equal also requires equal lengths, and only `text` is lowered, so
    // `lowerCase` must already be lower case: "LocalHost" matches "localhost".
    return std::equal(text.begin(), text.end(), lowerCase.begin(), lowerCase.end(),
                      [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

bool _namesThisMachine(boost::urls::url_view uri)
{
    // "file:/data/x.tif" and "file:sub/x.tif" carry no authority, so they name this machine.
    if (!uri.has_authority()) {
        return true;
    }
    return !uri.has_userinfo() && !uri.has_port() && FileUri::isLocalHost(uri.host());
}

int _hexValue(char c)
{
    // Any non-hex character gives -1, which callers test so that a malformed escape like "%2G"
    // stays as written.
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool _isUnreserved(char c)
{
    // The cast keeps bytes above 0x7F from reaching isalnum as negative values, which the C
    // library does not accept.
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_' || c == '~';
}

// "%2e%2E" becomes "..": an encoded dot is a dot for the dot-segment removal below.
std::string _withUnreservedDecoded(std::string_view encoded)
{
    std::string text;
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        // Only complete escapes of two hex digits are decoded; a lone "%" or a short "%4" at the
        // end is copied unchanged.
        if (encoded[i] == '%' && i + 2 < encoded.size() && _hexValue(encoded[i + 1]) >= 0 && _hexValue(encoded[i + 2]) >= 0) {
            const char decoded = static_cast<char>(_hexValue(encoded[i + 1]) * 16 + _hexValue(encoded[i + 2]));
            // Reserved characters such as "%2F" stay encoded, so a slash is decoded only later,
            // inside its segment, where toPath refuses it.
            if (_isUnreserved(decoded)) {
                text.push_back(decoded);
                // Skips the two hex digits already consumed.
                i += 2;
                continue;
            }
        }
        text.push_back(encoded[i]);
    }
    return text;
}

// RFC 3986, section 5.2.4.
std::string _withoutDotSegments(std::string_view input)
{
    std::string output;
    // Output grows only by whole segments that start with "/", so erasing from the last slash
    // drops exactly one: "/a/b" becomes "/a", and output without a slash is cleared.
    const auto dropLastSegment = [&output] {
        const std::size_t slash = output.rfind('/');
        output.erase(slash == std::string::npos ? 0 : slash);
    };
    while (!input.empty()) {
        if (input.starts_with("../")) {
            input.remove_prefix(3);
        } else if (input.starts_with("./")) {
            input.remove_prefix(2);
        } else if (input.starts_with("/./")) {
            // Removing two characters keeps the slash: "/./x" leaves "/x".
            input.remove_prefix(2);
        } else if (input == "/.") {
            // A trailing "/." becomes "/", so the result still ends as a folder: "/a/." gives
            // "/a/".
            input = "/";
        } else if (input.starts_with("/../")) {
            // "/a/b" followed by "/../x" leaves "/x" in the input and "/a" in the output, giving
            // "/a/x"; at the root the output is already empty, so ".." cannot climb above "/".
            input.remove_prefix(3);
            dropLastSegment();
        } else if (input == "/..") {
            input = "/";
            dropLastSegment();
        } else if (input == "." || input == "..") {
            input = {};
        } else {
            // The search starts at 1 so that the leading slash moves with its segment: "/a/b"
            // moves "/a" first.
            const std::size_t end = input.find('/', 1);
            const std::size_t length = end == std::string_view::npos ? input.size() : end;
            output.append(input.substr(0, length));
            input.remove_prefix(length);
        }
    }
    return output;
}

// A rootless path ("sub/../x.tif") stays relative to the working folder: its ".." segments
// cancel the segments before them, and those left at its start are kept ("../x.tif"), where
// the removal above would make it absolute ("/x.tif") or drop them.
std::string _withoutDotSegmentsRelative(std::string_view input)
{
    std::vector<std::string_view> segments;
    bool endsInFolder = false;
    while (true) {
        // std::min turns npos into the size, so the last segment runs to the end of the input.
        const std::size_t end = std::min(input.find('/'), input.size());
        const std::string_view segment = input.substr(0, end);
        // Only the last segment's value survives the loop: a trailing "." or ".." means the path
        // names a folder.
        endsInFolder = segment == "." || segment == "..";
        if (segment == "..") {
            // A ".." cancels only a real segment before it and is kept at the start or after
            // another "..": "a/../../x" gives "../x".
            if (!segments.empty() && segments.back() != "..") {
                segments.pop_back();
            } else {
                segments.push_back(segment);
            }
        } else if (segment != ".") {
            segments.push_back(segment);
        }
        if (end == input.size()) {
            break;
        }
        // Skipping the slash; input ending in "/" yields a final empty segment, so "a/" keeps its
        // trailing slash.
        input.remove_prefix(end + 1);
    }
    std::string output;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        output.append(i == 0 ? "" : "/").append(segments[i]);
    }
    if (output.starts_with('/')) {
        output.insert(0, "."); // an empty segment left first ("a/..//x") would root the path
    }
    // "a/b/.." reduces to "a" and becomes "a/"; "a/.." reduces to "", which stays empty and is
    // refused by toPath.
    if (endsInFolder && !output.empty() && !output.ends_with("..")) {
        output.push_back('/');
    }
    return output;
}

// Text that failed to parse may still hold "user:password@": it leaves before the text is shown.
std::string _withoutUserInfo(const std::string& text)
{
    // The first "//" opens the authority, whose user-info ends at an "@" before the next "/", "?"
    // or "#".
    const std::size_t authority = text.find("//");
    if (authority == std::string::npos) {
        return text;
    }
    const std::size_t end = std::min(text.find_first_of("/?#", authority + 2), text.size());
    const std::size_t at = text.rfind('@', end);
    // An "@" before the authority belongs to earlier text, not to user-info.
    if (at == std::string::npos || at < authority + 2) {
        return text;
    }
    return text.substr(0, authority + 2) + text.substr(at + 1);
}

} // namespace

namespace FileUri {

std::string toPath(const std::string& uri)
{
    // parse_uri takes only ASCII; the encoded bytes come back unchanged in the per-segment decode
    // below.
    const std::string encoded = withNonAsciiEncoded(uri);
    const auto parsing = boost::urls::parse_uri(encoded);
    if (!parsing) {
        // Without a parsed URI there is no view to redact, so user-info is stripped from the text
        // itself.
        throw dravel::InvalidArgument(fmt::format("URI is not valid: {}", _withoutUserInfo(encoded)));
    }
    const boost::urls::url_view parsed = *parsing;
    if (parsed.scheme_id() != boost::urls::scheme::file) {
        throw dravel::InvalidArgument(fmt::format("URI scheme is not supported by FileSystem protocol: {}", _redacted(parsed)));
    }
    // The path is kept encoded so that "%2F" can still be told apart from a real "/".
    std::string encodedPath(parsed.encoded_path());
    if (encodedPath.empty()) {
        throw dravel::InvalidArgument(fmt::format("URI does not contain a valid path: {}", _redacted(parsed)));
    }
    // Another host would silently open a local file of the same path.
    if (!_namesThisMachine(parsed)) {
        throw dravel::InvalidArgument(fmt::format("URI does not name a local file: {}", _redacted(parsed)));
    }
    // Decoding unreserved escapes first makes "%2E%2E" act as "..": "/a/%2E%2E/b" becomes "/b".
    encodedPath = _withUnreservedDecoded(encodedPath);
    encodedPath = encodedPath.starts_with('/') ? _withoutDotSegments(encodedPath) : _withoutDotSegmentsRelative(encodedPath);

    std::string path;
    std::size_t begin = 0;
    while (true) {
        // An absolute path gives an empty first segment, so the result starts with "/".
        const std::size_t end = std::min(encodedPath.find('/', begin), encodedPath.size());
        // Each segment is decoded on its own: "%20" becomes a space, "%C3%BC" the two original
        // bytes.
        const std::string segment = boost::urls::pct_string_view(std::string_view(encodedPath).substr(begin, end - begin)).decode();
        // A decoded "/" would let a segment reach outside its folder; the C file functions
        // would stop at a NUL and open another file.
        if (segment.find('\0') != std::string::npos) {
            throw dravel::InvalidArgument(fmt::format("URI path contains a NUL character: {}", _redacted(parsed)));
        }
        if (segment.find('/') != std::string::npos) {
            throw dravel::InvalidArgument(fmt::format("URI path segment contains an encoded slash: {}", _redacted(parsed)));
        }
        path += segment;
        if (end == encodedPath.size()) {
            break;
        }
        // A separator goes only between segments, so a trailing "/" in the URI stays a trailing
        // "/" in the path.
        path += '/';
        begin = end + 1;
    }
    // A rootless path such as "a/.." reduces to nothing and lands here.
    if (path.empty()) {
        throw dravel::InvalidArgument(fmt::format("URI does not contain a valid path: {}", _redacted(parsed)));
    }
    return path;
}

std::string withNonAsciiEncoded(const std::string& text)
{
    // Byte 0xC3 splits into nibbles 0xC and 0x3, giving "%C3".
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string encoded;
    // ASCII-only text fits without reallocation; each byte above 0x7F takes three characters.
    encoded.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            encoded.push_back(c);
        } else {
            encoded.push_back('%');
            encoded.push_back(digits[byte >> 4]);
            encoded.push_back(digits[byte & 0x0F]);
        }
    }
    return encoded;
}

bool hasFileScheme(const std::string& text)
{
    // Only the first five characters count: "FILE:x" is true, "file" without a colon false.
    return text.size() >= 5 && _equalsIgnoringCase(std::string_view(text).substr(0, 5), "file:");
}

bool isUri(const std::string& text)
{
    // Any scheme passes this syntax test, so toPath may still refuse a text that isUri accepts.
    return boost::urls::parse_uri(withNonAsciiEncoded(text)).has_value();
}

bool isLocalHost(const std::string& host)
{
    return host.empty() || _equalsIgnoringCase(host, "localhost");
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
