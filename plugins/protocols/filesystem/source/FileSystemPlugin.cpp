// FileSystemPlugin: "file" URIs opened, tested for existence and listed by prefix on local disk.
#include "FileSystemPlugin.h"

#include "FileUri.h"

#include <dravel/Error.h>
#include <dravel/Factories.h>
#include <sorvex/Errors.h>

#include <boost/filesystem.hpp>

#include <fmt/format.h>

namespace fs = boost::filesystem;

const std::string FileSystemPlugin::s_name = "filesystem_plugin";
const sorvex::PluginVersion FileSystemPlugin::s_version("1.0.0");
const sorvex::Plugin::StringSet FileSystemPlugin::s_supportedSchemes = {"file"};

namespace {

// The C file functions would stop at a NUL and look at another path.
void _refuseNul(const std::string& path)
{
    if (path.find('\0') != std::string::npos) {
        throw dravel::InvalidArgument("Path contains a NUL character");
    }
}

// The file a text names in every operation: text beginning with "file:" (any case) is a URI;
// anything else ("/data/a#1.tif", "/data/100%41.tif", "img:001.tif") is the operating system's
// path, taken as it is.
std::string _pathOf(const std::string& text)
{
    if (FileUri::hasFileScheme(text)) {
        return FileUri::toPath(text);
    }
    if (text.empty()) {
        throw dravel::InvalidArgument("Path is empty");
    }
    _refuseNul(text);
    return text;
}

// Without "/./" or "sub/../", as the dot-segment removal of the file URIs would make it.
fs::path _absoluteNormal(const fs::path& path)
{
    return fs::absolute(path).lexically_normal();
}

} // namespace

const std::string& FileSystemPlugin::name() const
{
    return s_name;
}

const sorvex::PluginVersion& FileSystemPlugin::version() const
{
    return s_version;
}

void FileSystemPlugin::initLog(dravel::LogLevel)
{
}

const sorvex::Plugin::StringSet& FileSystemPlugin::supportedSchemes() const
{
    return s_supportedSchemes;
}

bool FileSystemPlugin::exists(const std::string& uri)
{
    // Text of the "file" scheme that is no URI names no file (taken as a path, it would be
    // looked for under the working folder), and neither does empty text.
    if (uri.empty() || (FileUri::hasFileScheme(uri) && !FileUri::isUri(uri))) {
        return false;
    }
    return fs::exists(fs::path(_pathOf(uri)));
}

std::shared_ptr<dravel::RandomAccess> FileSystemPlugin::openReader(const std::string& uri, const sorvex::OptionMap&)
{
    return dravel::RandomAccessFactory::fromStream(dravel::StreamAccessFactory::openFileRead(_pathOf(uri)));
}

std::shared_ptr<dravel::StreamAccess> FileSystemPlugin::openWriter(const std::string& uri, const sorvex::OptionMap&)
{
    return dravel::StreamAccessFactory::openFile(_pathOf(uri));
}

sorvex::Plugin::StringSet FileSystemPlugin::list(const std::string& host, const std::string& prefix, const sorvex::OptionMap&)
{
    _refuseNul(prefix);
    // The URIs of another host's entries would name local files.
    if (!FileUri::isLocalHost(host)) {
        throw dravel::InvalidArgument(fmt::format("URI does not name a local file: {}",
                                                  FileUri::fromPath(host, _absoluteNormal(prefix).generic_string())));
    }
    StringSet uris;
    fs::path directory = fs::path(prefix).parent_path();
    if (directory.empty() && fs::path(prefix).has_root_directory()) {
        directory = fs::path(prefix).root_path(); // "/" lists the root folder
    }
    if (!fs::exists(directory) || !fs::is_directory(directory)) {
        return uris;
    }
    // A literal comparison: the prefix is never a pattern, whatever characters it holds.
    for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
        const fs::path entryPath = directory / entry.path().filename();
        if (entryPath.string().starts_with(prefix)) {
            uris.insert(FileUri::fromPath(host, _absoluteNormal(entryPath).generic_string()));
        }
    }
    return uris;
}

void FileSystemPlugin::addCredentials(const std::string&, const std::string&, const std::string&)
{
    throw sorvex::UnsupportedOperation("Adding credentials is not supported for FileSystem protocol");
}

__attribute__((visibility("default"))) constinit FileSystemPlugin sorvex_protocol_plugin;
