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
    // Text of the "file" scheme names the same file as for opening, and text of it that is no URI
    // names none (taken as a path, it would be looked for under the working folder); anything
    // else ("img:001.tif", "/data/a b.tif") is a plain path, taken as it is.
    if (FileUri::hasFileScheme(uri) && !FileUri::isUriReference(uri)) {
        return false;
    }
    const std::string path = FileUri::hasFileScheme(uri) ? FileUri::toPath(uri) : uri;
    _refuseNul(path);
    return fs::exists(fs::path(path));
}

std::shared_ptr<dravel::RandomAccess> FileSystemPlugin::openReader(const std::string& uri, const sorvex::OptionMap&)
{
    return dravel::RandomAccessFactory::fromStream(dravel::StreamAccessFactory::openFileRead(FileUri::toPath(uri)));
}

std::shared_ptr<dravel::StreamAccess> FileSystemPlugin::openWriter(const std::string& uri, const sorvex::OptionMap&)
{
    return dravel::StreamAccessFactory::openFile(FileUri::toPath(uri));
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
