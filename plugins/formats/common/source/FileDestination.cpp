// FileDestination: choosing how a path is written, the temporary file and its commit.
#include "FileDestination.h"

#include <dravel/Error.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// As many links as the system follows in one path.
constexpr int MAX_LINKS = 40;

[[noreturn]] void _fail(const std::string& what, const std::string& path, int error)
{
    throw dravel::Error(fmt::format("{0} '{1}': {2}", what, path, std::strerror(error)));
}

// `path` with its symbolic links followed to the file they end at; `status` describes that file
// when it exists.
std::string _resolveLinks(const std::string& path, struct stat& status, bool& exists)
{
    fs::path current(path);
    for (int links = 0; links <= MAX_LINKS; ++links) {
        if (::lstat(current.c_str(), &status) != 0) {
            if (errno != ENOENT)
                _fail("Cannot write", current.string(), errno);
            exists = false;
            return current.string();
        }
        if (!S_ISLNK(status.st_mode)) {
            exists = true;
            return current.string();
        }
        std::error_code error;
        const fs::path link = fs::read_symlink(current, error);
        if (error)
            _fail("Cannot write", current.string(), error.value());
        current = link.is_absolute() ? link : current.parent_path() / link;
    }
    _fail("Cannot write", path, ELOOP);
}

std::string _folderOf(const std::string& target)
{
    const fs::path folder = fs::path(target).parent_path();
    return folder.empty() ? std::string(".") : folder.string();
}

std::string _temporaryName(const std::string& target, std::mt19937_64& random)
{
    fs::path name(target);
    name.replace_filename(fmt::format(".{0}.{1:016x}.tmp", fs::path(target).filename().string(), random()));
    return name.string();
}

std::mt19937_64 _randomNames()
{
    std::random_device entropy;
    return std::mt19937_64((uint64_t(entropy()) << 32) ^ entropy() ^ uint64_t(::getpid()));
}

std::string _descriptorLink(int fd)
{
    return fmt::format("/proc/self/fd/{}", fd);
}

} // namespace

FileDestination::FileDestination(const std::string& path, Access access)
{
    if (path.empty() || path.find('\0') != std::string::npos)
        throw dravel::Error(fmt::format("Cannot write '{}': not a file path", path));
    const int accessFlags = access == Access::READ_WRITE ? O_RDWR : O_WRONLY;
    struct stat status {};
    bool exists = false;
    m_target = _resolveLinks(path, status, exists);

    if (exists && !S_ISREG(status.st_mode)) {
        m_kind = Kind::IN_PLACE_OTHER;
        // A FIFO opened for reading too would read back its own bytes and never wait for a reader.
        const int flags = S_ISFIFO(status.st_mode) ? O_WRONLY : accessFlags;
        m_fd = ::open(m_target.c_str(), flags | O_CLOEXEC | O_NOCTTY);
        if (m_fd < 0)
            _fail("Cannot write", m_target, errno);
        return;
    }
    // Renaming ignores the file's own mode: refuse what opening it for writing would refuse.
    if (exists && ::faccessat(AT_FDCWD, m_target.c_str(), W_OK, AT_EACCESS) != 0)
        _fail("Cannot write", m_target, errno);

    const int error = openReplacement(accessFlags);
    if (error == EACCES || error == EPERM) {
        if (!exists)
            _fail("Cannot create a temporary file beside", m_target, error);
        // No file can be made in the folder, but this one may be written.
        m_kind = Kind::IN_PLACE_FILE;
        m_fd = ::open(m_target.c_str(), accessFlags | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY);
        if (m_fd < 0)
            _fail("Cannot write", m_target, errno);
        return;
    }
    if (error != 0)
        _fail("Cannot create a temporary file beside", m_target, error);
    // The new file keeps the permissions of the one it replaces.
    if (exists && ::fchmod(m_fd, status.st_mode & 07777) != 0) {
        const int chmodError = errno;
        discard();
        _fail("Cannot set the permissions of the file replacing", m_target, chmodError);
    }
}

int FileDestination::openReplacement(int flags)
{
    m_kind = Kind::REPLACING;
    // Unnamed, the file vanishes with the process however it ends; it is named at commit
    // through /proc, so /proc must be there.
    m_fd = ::open(_folderOf(m_target).c_str(), flags | O_TMPFILE | O_CLOEXEC, 0666);
    int error = errno;
    if (m_fd >= 0 && ::access(_descriptorLink(m_fd).c_str(), F_OK) != 0) {
        ::close(m_fd);
        m_fd = -1;
        error = EOPNOTSUPP;
    }
    if (m_fd >= 0) {
        m_isUnnamed = true;
        return 0;
    }
    if (error != EOPNOTSUPP && error != EISDIR && error != EINVAL)
        return error;
    // A file system without unnamed files: a hidden name beside the target.
    std::mt19937_64 random = _randomNames();
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::string candidate = _temporaryName(m_target, random);
        m_fd = ::open(candidate.c_str(), flags | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (m_fd >= 0) {
            m_temporary = candidate;
            return 0;
        }
        error = errno;
        if (error != EEXIST)
            break;
    }
    return error;
}

void FileDestination::discard() noexcept
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    if (!m_temporary.empty())
        ::unlink(m_temporary.c_str());
    m_temporary.clear();
}

FileDestination::~FileDestination()
{
    discard();
}

void FileDestination::restart()
{
    if (!canRestart())
        throw dravel::Error(fmt::format("Cannot write '{}' again: what was written cannot be taken back", m_target));
    if (m_fd < 0)
        throw dravel::Error(fmt::format("Cannot write '{}' again: the file is closed", m_target));
    if (::ftruncate(m_fd, 0) != 0 || ::lseek(m_fd, 0, SEEK_SET) != 0)
        _fail("Cannot write again", m_target, errno);
}

void FileDestination::commit()
{
    if (m_fd < 0)
        throw dravel::Error(fmt::format("Cannot complete '{}': the file is closed", m_target));
    if (m_kind == Kind::REPLACING && m_isUnnamed)
        linkUnnamed();
    const int fd = m_fd;
    m_fd = -1;
    if (::close(fd) != 0 && errno != EINTR)
        _fail("Cannot write", m_target, errno);
    if (m_kind != Kind::REPLACING)
        return;
    if (std::rename(m_temporary.c_str(), m_target.c_str()) != 0)
        _fail("Cannot replace", m_target, errno);
    m_temporary.clear();
}

void FileDestination::linkUnnamed()
{
    // linkat cannot replace a file: the file gets a name of its own, then takes the target's.
    std::mt19937_64 random = _randomNames();
    const std::string source = _descriptorLink(m_fd);
    int error = 0;
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::string candidate = _temporaryName(m_target, random);
        if (::linkat(AT_FDCWD, source.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            m_temporary = candidate;
            m_isUnnamed = false;
            return;
        }
        error = errno;
        if (error != EEXIST)
            break;
    }
    _fail("Cannot replace", m_target, error);
}
