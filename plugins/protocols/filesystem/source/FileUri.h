// FileUri: conversions between "file" URIs and local paths.
#pragma once

#include <string>

// Conversions between "file" URIs and local paths.
namespace FileUri {

// The local path named by a "file" URI or a relative reference (/data/a%20b.tif). The path is
// taken segment by segment: a URI with a scheme has its dot segments removed first (RFC 3986,
// 5.2.4, after decoding the unreserved characters), so that it names what it says whatever
// links lie on the way; a reference without a scheme keeps them. Then each segment is
// percent-decoded.
// dravel::InvalidArgument for another scheme, a host other than "" or "localhost", user-info or
// a port, an empty path, or a segment that decodes to hold "/" or NUL;
// boost::system::system_error for text that is not a URI reference.
std::string toPath(const std::string& uri);

// True when the text begins with the scheme "file:" (any case) and parses as a URI.
bool isFileUri(const std::string& text);

// True for the hosts that name this machine: "" and "localhost" (any case).
bool isLocalHost(const std::string& host);

// "file://<host><absolutePath>", each part percent-encoded where the URI syntax requires.
std::string fromPath(const std::string& host, const std::string& absolutePath);

} // namespace FileUri
