// Fuzz target: "file" URIs through the file-system protocol plug-in. The input is appended to
// "file://<sandbox>/"; the URI is tested for existence and opened for reading and for writing.
// The URI names exactly the file that RFC 3986 gives: dot segments removed from the URI's
// path, then each segment percent-decoded. The plug-in may open that file and no other, and
// must refuse a segment that decodes to hold "/" or NUL. Both orders in which a reader may
// decode the percent-encoded unreserved characters (before or after removing dot segments)
// are accepted: "%2Fa/%2E%2E/b" names "b" when "%2E%2E" is decoded first. A byte above 0x7F
// stands for itself, as if percent-encoded. exists() answers whether the named file exists, and
// false for text that is no URI even with those bytes encoded. A text file waits beside the
// sandbox for a URI that leaves it.

#include "FileSystemPlugin.h"
#include "FuzzFiles.h"
#include "OpenGuard.h"

#include <dravel/Error.h>
#include <dravel/Stream.h>

#include <boost/url/parse.hpp>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

extern FileSystemPlugin sorvex_protocol_plugin;

namespace {

// RFC 3986, section 5.2.4.
std::string removeDotSegments(std::string input)
{
    std::string output;
    while (!input.empty()) {
        if (input.starts_with("../"))
            input.erase(0, 3);
        else if (input.starts_with("./"))
            input.erase(0, 2);
        else if (input.starts_with("/./"))
            input.erase(0, 2);
        else if (input == "/.")
            input = "/";
        else if (input.starts_with("/../") || input == "/..") {
            input = input == "/.." ? "/" : input.substr(3);
            const auto last = output.rfind('/');
            output.erase(last == std::string::npos ? 0 : last);
        } else if (input == "." || input == "..")
            input.clear();
        else {
            const auto next = input.find('/', input.front() == '/' ? 1 : 0);
            output += input.substr(0, next);
            input.erase(0, next == std::string::npos ? input.size() : next);
        }
    }
    return output;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool isUnreserved(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_' || c == '~';
}

// Decodes %XX escapes (only those of unreserved characters when `unreservedOnly`); malformed
// escapes stay as they are.
std::string percentDecoded(const std::string& text, bool unreservedOnly)
{
    std::string decoded;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
            const char c = static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            if (!unreservedOnly || isUnreserved(c)) {
                decoded += c;
                i += 2;
                continue;
            }
        }
        decoded += text[i];
    }
    return decoded;
}

// The text with its bytes above 0x7F percent-encoded.
std::string nonAsciiEncoded(const std::string& text)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string encoded;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80)
            encoded += c;
        else
            encoded += {'%', digits[byte >> 4], digits[byte & 0x0F]};
    }
    return encoded;
}

// The file that a URI path names in one decoding order (as written, not resolved), or none
// when a segment decodes to hold "/" or NUL (the URI is then refused).
std::optional<std::string> namedPath(const std::string& uriPath)
{
    std::string path;
    std::size_t start = 0;
    const std::string normal = removeDotSegments(uriPath);
    while (start < normal.size()) {
        auto end = normal.find('/', start + 1);
        if (end == std::string::npos)
            end = normal.size();
        const std::string segment = percentDecoded(normal.substr(start + 1, end - start - 1), false);
        if (segment.find('/') != std::string::npos || segment.find('\0') != std::string::npos)
            return std::nullopt;
        path += "/" + segment;
        start = end;
    }
    return path;
}

// The files that a URI path may name: one per decoding order that does not refuse it.
std::vector<std::string> namedPaths(const std::string& uriPath)
{
    std::vector<std::string> paths;
    for (const auto& path : {namedPath(uriPath), namedPath(percentDecoded(uriPath, true))})
        if (path)
            paths.push_back(*path);
    return paths;
}

bool names(const std::vector<std::string>& paths, const std::string& path)
{
    return std::find(paths.begin(), paths.end(), path) != paths.end();
}

// <root>/secret.txt beside <root>/sandbox holding a.tif, "with space.txt", sub/b.txt, and two
// files named with bytes above 0x7F: u-umlaut in UTF-8, and one byte that is no UTF-8.
class Sandbox {
public:
    Sandbox() : m_root("sorvex-fuzz-uri"), m_sandbox(m_root.path() + "/sandbox") { reset(); }

    const std::string& root() const { return m_root.path(); }
    const std::string& path() const { return m_sandbox; }

    // Back to the files above, whatever a writer created or truncated.
    void reset() const
    {
        for (const auto& entry : std::filesystem::directory_iterator(m_root.path()))
            std::filesystem::remove_all(entry.path());
        std::filesystem::create_directories(m_sandbox + "/sub");
        sorvex_fuzz::writeFile(m_root.path() + "/secret.txt", std::string("secret"));
        sorvex_fuzz::writeFile(m_sandbox + "/a.tif", std::string("II*\0", 4));
        sorvex_fuzz::writeFile(m_sandbox + "/with space.txt", std::string("space"));
        sorvex_fuzz::writeFile(m_sandbox + "/sub/b.txt", std::string("b"));
        sorvex_fuzz::writeFile(m_sandbox + "/\xC3\xBC.txt", std::string("utf-8"));
        sorvex_fuzz::writeFile(m_sandbox + "/pe\xF2.txt", std::string("byte"));
    }

private:
    sorvex_fuzz::TempFolder m_root;
    std::string m_sandbox;
};

[[noreturn]] void finding(const std::string& uri, const std::string& what)
{
    sorvex_fuzz::reportFinding(uri + ": " + what);
}

void checkExists(sorvex::ProtocolPlugin& plugin, const std::string& uri, const std::vector<std::string>& paths)
{
    const bool isUri = boost::urls::parse_uri(nonAsciiEncoded(uri)).has_value();
    bool exists = false;
    try {
        exists = plugin.exists(uri);
    } catch (const std::exception& error) {
        if (!isUri)
            finding(uri, std::string("exists() failed for text that is no URI instead of answering false: ") + error.what());
        return; // the URI parser's and the file-system library's errors leave as they are
    }
    if (!isUri) {
        if (exists)
            finding(uri, "exists() is true for text that is no URI");
        return;
    }
    if (exists && paths.empty())
        finding(uri, "exists() is true for a URI whose path segment decodes to '/' or NUL");
    const auto present = [](const std::string& path) {
        std::error_code error;
        return std::filesystem::exists(path, error);
    };
    if (exists && std::none_of(paths.begin(), paths.end(), present))
        finding(uri, "exists() is true although the file that the URI names does not exist");
    if (!exists && !paths.empty() && std::all_of(paths.begin(), paths.end(), present))
        finding(uri, "exists() is false although the file that the URI names exists");
}

// True when a writer was opened (the sandbox then needs a reset).
bool readAndWrite(sorvex::ProtocolPlugin& plugin, const std::string& uri)
{
    try {
        auto reader = plugin.openReader(uri, {});
        char bytes[16];
        (void)reader->readAt(0, sizeof bytes, bytes);
    } catch (const std::exception&) {
    }
    bool written = false;
    try {
        auto writer = plugin.openWriter(uri, {});
        written = true;
        writer->write(1, "x");
        writer->close();
    } catch (const std::exception&) {
    }
    return written;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    static const Sandbox sandbox;
    static sorvex::ProtocolPlugin& plugin = sorvex_protocol_plugin;

    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::string uri = "file://" + sandbox.path() + "/" + input;
    const std::string uriPath = sandbox.path() + "/" + input.substr(0, input.find_first_of("?#"));
    const std::vector<std::string> paths = namedPaths(uriPath);
    std::vector<std::string> resolved;
    for (const auto& path : paths)
        resolved.push_back(sorvex_fuzz::resolvedPath(path));

    // Files are opened, and written, only inside the fuzzer's own folder.
    const bool staysInside = std::all_of(paths.begin(), paths.end(),
                                         [&](const std::string& path) { return sorvex_fuzz::isInside(path, sandbox.root()); });
    bool written = false;
    {
        sorvex_fuzz::OpenGuard guard("the file-system plug-in", [&](const std::string& path) { return names(resolved, path); });
        checkExists(plugin, uri, paths);
        if (staysInside)
            written = readAndWrite(plugin, uri);
    }
    if (written)
        sandbox.reset();
    return 0;
}
