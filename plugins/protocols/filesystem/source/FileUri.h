#pragma once

#include <string>

// Conversions between "file" URIs and local paths.
namespace FileUri {

// The local path named by a "file" URI or a relative reference (/data/a%20b.tif), percent-decoded.
// dravel::InvalidArgument for another scheme, a host other than "" or "localhost", user-info or
// a port, an empty path or a decoded NUL; boost::system::system_error for text that is not a
// URI reference.
std::string toPath(const std::string& uri);

// True when the text starts with a URI scheme ("file:", "http:"), as opposed to a plain path.
bool hasScheme(const std::string& text);

// "file://<host><absolutePath>", each part percent-encoded where the URI syntax requires.
std::string fromPath(const std::string& host, const std::string& absolutePath);

} // namespace FileUri
