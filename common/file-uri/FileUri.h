// FileUri: conversions between "file" URIs and local paths.
#pragma once

#include <string>

// Conversions between "file" URIs and local paths.
namespace FileUri {

// The local path named by a "file" URI, non-ASCII bytes percent-encoded first
// (withNonAsciiEncoded). Dot segments are removed first (after decoding the unreserved
// characters): from an absolute path as RFC 3986, 5.2.4 says, so that it names what it says
// whatever links lie on the way; from a rootless one ("file:sub/../x.tif") lexically, the
// path staying relative to the working folder with its leading ".." kept. Then each segment
// is percent-decoded.
// dravel::InvalidArgument, naming the text without its user-info, for text that is no URI,
// another scheme, a host other than "" or "localhost", user-info or a port, an empty path, or
// a segment that decodes to hold "/" or NUL.
std::string toPath(const std::string& uri);

// The text with every byte above 0x7F percent-encoded: a UTF-8 IRI becomes its URI
// (file:///data/\xC3\xBC.tif gives file:///data/%C3%BC.tif), and a byte that is not UTF-8 is
// encoded as it is, so the URI still names the file of those bytes.
std::string withNonAsciiEncoded(const std::string& text);

// True when the text begins with the scheme "file:" (any case): such a text is a URI, never a path.
bool hasFileScheme(const std::string& text);

// True when withNonAsciiEncoded(text) is a URI, which toPath can take.
bool isUri(const std::string& text);

// True for the hosts that name this machine: "" and "localhost" (any case).
bool isLocalHost(const std::string& host);

// "file://<host><absolutePath>", each part percent-encoded where the URI syntax requires.
std::string fromPath(const std::string& host, const std::string& absolutePath);

} // namespace FileUri
