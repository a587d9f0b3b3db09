// FolderStorage: files opened by plain relative names that stay inside one folder.
#include "StreamClasses.h"

#include <dravel/Error.h>

#include <fmt/format.h>

#include <filesystem>

#include <fcntl.h>

namespace dravel::detail {

namespace {

// Names come from file contents (OME companion files): only plain relative names that stay
// inside the folder are opened.
// A NUL inside a message would cut what() short.
std::string printable(const std::string& name)
{
    std::string shown;
    for (char c : name) shown += c == '\0' ? std::string("\\0") : std::string(1, c);
    return shown;
}

void checkName(const std::string& name, const std::string& folder)
{
    auto refuse = [&](const char* reason) {
        throw Error(fmt::format("Cannot open '{}' in folder '{}': {}", printable(name), folder, reason));
    };
    if (name.empty()) refuse("empty name");
    if (name.find('\0') != std::string::npos) refuse("the name contains a NUL character");
    const std::filesystem::path path(name);
    if (path.is_absolute() || path.has_root_path()) refuse("absolute names are refused");
    const auto normal = path.lexically_normal();
    if (normal.empty() || normal == "." || *normal.begin() == "..") refuse("the name leaves the folder");
}

} // namespace

FolderStorage::FolderStorage(std::string folder) : m_folder(std::move(folder)) {}

std::shared_ptr<StreamAccess> FolderStorage::open(const std::string& name, uint32_t mode)
{
    checkName(name, m_folder);
    const std::string path = (std::filesystem::path(m_folder) / std::filesystem::path(name).lexically_normal()).string();
    switch (mode) {
    case STORAGE_MODE_READ:
        return std::make_shared<FileStream>(path, O_RDONLY,
                                            StreamAccessCapabilitySet(StreamAccessCapability::READ_SEEK));
    case STORAGE_MODE_WRITE:
        return std::make_shared<FileStream>(path, O_WRONLY | O_CREAT | O_TRUNC,
                                            StreamAccessCapabilitySet(StreamAccessCapability::WRITE_SEEK));
    default: throw InvalidArgument(fmt::format("Cannot open '{}': unknown access mode {}", printable(name), mode));
    }
}

} // namespace dravel::detail
