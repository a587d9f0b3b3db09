// FileUri: conversions between "file" URIs and local paths.
#pragma once

#include <string>

// Conversions between "file" URIs and local paths.
namespace FileUri {

// The local path named by a "file" URI or a relative reference (/data/a%20b.tif), non-ASCII
// bytes percent-encoded first (withNonAsciiEncoded). The path is taken segment by segment: a URI with a scheme has its dot segments removed first (RFC 3986,
// 5.2.4, after decoding the unreserved characters), so that it names what it says whatever
// links lie on the way; a reference without a scheme keeps them. Then each segment is
// percent-decoded.
// dravel::InvalidArgument for another scheme, a host other than "" or "localhost", user-info or
// a port, an empty path, or a segment that decodes to hold "/" or NUL;
// boost::system::system_error for text that is not a URI reference.
std::string toPath(const std::string& uri);

// The text with every byte above 0x7F percent-encoded: a UTF-8 IRI becomes its URI
// (file:///data/\xC3\xBC.tif gives file:///data/%C3%BC.tif), and a byte that is not UTF-8 is
// encoded as it is, so the URI still names the file of those bytes.
std::string withNonAsciiEncoded(const std::string& text);

// True when the text begins with the scheme "file:" (any case): such a text is a URI, never a path.
bool hasFileScheme(const std::string& text);

// True when withNonAsciiEncoded(text) is a URI reference, which toPath can take.
bool isUriReference(const std::string& text);

// True for the hosts that name this machine: "" and "localhost" (any case).
bool isLocalHost(const std::string& host);

// "file://<host><absolutePath>", each part percent-encoded where the URI syntax requires.
std::string fromPath(const std::string& host, const std::string& absolutePath);

} // namespace FileUri
