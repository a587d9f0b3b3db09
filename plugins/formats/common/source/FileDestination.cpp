// FileDestination: choosing how a path is written, the temporary file and its commit.
#include "FileDestination.h"

#include "FileTransfer.h"

#include <dravel/Error.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <utility>

#include <fcntl.h>
#include <linux/capability.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// As many links as the system follows in one path.
constexpr int MAX_LINKS = 40;
// The inode of /proc itself, whose links (self, thread-self) name folders as any link does.
constexpr ino_t PROC_ROOT_INODE = 1;

[[noreturn]] void _fail(const std::string& what, const std::string& path, int error)
{
    throw dravel::Error(fmt::format("{0} '{1}': {2}", what, path, std::strerror(error)));
}

std::string _folderOf(const std::string& target)
{
    const fs::path folder = fs::path(target).parent_path();
    return folder.empty() ? std::string(".") : folder.string();
}

// A link of /proc/<pid>/ (fd/N, cwd...): its text names an open file, not a path.
bool _isDescriptorLink(const std::string& link)
{
    const std::string folder = _folderOf(link);
    struct statfs system {};
    struct stat status {};
    return ::statfs(folder.c_str(), &system) == 0 && system.f_type == PROC_SUPER_MAGIC &&
           ::stat(folder.c_str(), &status) == 0 && status.st_ino != PROC_ROOT_INODE;
}

struct ResolvedPath {
    std::string path;
    bool exists = false;
    // The path ends at a /proc descriptor link, which `path` is.
    bool isDescriptorLink = false;
};

// `path` with its symbolic links followed to the file they end at, or to a /proc descriptor
// link; `status` describes that file when it exists (for a descriptor link, what it opens).
ResolvedPath _resolveLinks(const std::string& path, struct stat& status)
{
    fs::path current(path);
    for (int links = 0; links <= MAX_LINKS; ++links) {
        if (::lstat(current.c_str(), &status) != 0) {
            if (errno != ENOENT)
                _fail("Cannot write", current.string(), errno);
            return {current.string(), false, false};
        }
        if (!S_ISLNK(status.st_mode))
            return {current.string(), true, false};
        if (_isDescriptorLink(current.string())) {
            if (::stat(current.c_str(), &status) != 0)
                _fail("Cannot write", current.string(), errno);
            return {current.string(), true, true};
        }
        std::error_code error;
        const fs::path link = fs::read_symlink(current, error);
        if (error)
            _fail("Cannot write", current.string(), error.value());
        current = link.is_absolute() ? link : current.parent_path() / link;
    }
    _fail("Cannot write", path, ELOOP);
}

// A sticky folder lets only the owner of a file or of the folder (or a privileged caller)
// rename over the file, even a file anyone may write.
bool _stickyFolderRefusesRename(int folderFd, const struct stat& file)
{
    const uid_t caller = ::geteuid();
    struct stat folder {};
    return caller != 0 && ::fstat(folderFd, &folder) == 0 && (folder.st_mode & S_ISVTX) != 0 &&
           file.st_uid != caller && folder.st_uid != caller;
}

// A descriptor link names an open file description, not only a file: one open for appending or
// moved past the file's start (`>> log`) keeps the bytes before it, which writing the file from
// its first byte would lose. Its flags and offset are those of the link's own descriptor
// (fdinfo), since opening the link makes a new description at offset 0.
void _refuseDescriptorKeepingBytes(const std::string& link)
{
    const std::string number = fs::path(link).filename().string();
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos)
        return;
    // Beside the folder the link is in once its own links are followed (/dev/fd is /proc/self/fd).
    std::ifstream info(_folderOf(link) + "/../fdinfo/" + number);
    for (std::string line; std::getline(info, line);) {
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        const std::string key = line.substr(0, colon);
        const char* value = line.c_str() + colon + 1;
        if (key == "flags" && (std::strtoul(value, nullptr, 8) & O_APPEND) != 0)
            throw dravel::Error(fmt::format("Cannot write '{}': it is open for appending", link));
        if (key == "pos" && std::strtoll(value, nullptr, 10) != 0)
            throw dravel::Error(
                fmt::format("Cannot write '{}': its offset is {}, not 0", link, std::strtoll(value, nullptr, 10)));
    }
}

// Why a rename over a writable file may be refused: a sticky folder, a mount point (a
// bind-mounted file), another file system.
bool _isRenameRefusal(int error)
{
    return error == EPERM || error == EACCES || error == EBUSY || error == EXDEV;
}

std::string _descriptorLink(int fd)
{
    return fmt::format("/proc/self/fd/{}", fd);
}

// Links the unnamed file `fd` at `name` in `folderFd`; 0, or the errno of the failure.
int _linkUnnamed(int fd, int folderFd, const std::string& name)
{
    // Where the caller may, the file itself names it; /proc is the way for everyone else.
    if (::linkat(fd, "", folderFd, name.c_str(), AT_EMPTY_PATH) == 0)
        return 0;
    if (errno == EEXIST)
        return EEXIST;
    if (::linkat(AT_FDCWD, _descriptorLink(fd).c_str(), folderFd, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
        return 0;
    return errno;
}

// Whether the caller may link any open file by its descriptor (CAP_DAC_READ_SEARCH).
bool _mayLinkDescriptors()
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    return ::syscall(SYS_capget, &header, data) == 0 &&
           (data[CAP_TO_INDEX(CAP_DAC_READ_SEARCH)].effective & CAP_TO_MASK(CAP_DAC_READ_SEARCH)) != 0;
}

// Whether the unnamed file `fd` can be named at commit: through /proc, or by the descriptor
// itself where the caller may (a trial would spend it: a file linked once cannot be linked again
// once unlinked).
bool _canNameUnnamed(int fd)
{
    return ::access(_descriptorLink(fd).c_str(), F_OK) == 0 || _mayLinkDescriptors();
}

} // namespace

FileDestination::FileDestination(const std::string& path, Access access)
{
    if (path.empty() || path.find('\0') != std::string::npos)
        throw dravel::Error(fmt::format("Cannot write '{}': not a file path", path));
    try {
        openPath(path, access);
    } catch (...) {
        discard();
        throw;
    }
}

void FileDestination::openPath(const std::string& path, Access access)
{
    struct stat status {};
    const ResolvedPath resolved = _resolveLinks(path, status);
    m_target = resolved.path;
    m_name = fs::path(m_target).filename().string();

    if (resolved.exists && !S_ISREG(status.st_mode)) {
        // A FIFO opened for reading too would read back its own bytes and never wait for a reader.
        const bool readable = access == Access::READ_WRITE && !S_ISFIFO(status.st_mode);
        openInPlace(m_target, readable ? O_RDWR : O_WRONLY);
        return;
    }
    if (resolved.isDescriptorLink) {
        _refuseDescriptorKeepingBytes(m_target);
        // The open file the link names, never another one by the name it was opened with.
        openCopiedIn(true);
        return;
    }
    // From here on the target is named in this folder, whatever the working folder becomes.
    m_folderFd = ::open(_folderOf(m_target).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (m_folderFd < 0)
        _fail(resolved.exists ? "Cannot write" : "Cannot create a temporary file beside", m_target, errno);
    // Renaming ignores the file's own mode: refuse what opening it for writing would refuse.
    if (resolved.exists && ::faccessat(m_folderFd, m_name.c_str(), W_OK, AT_EACCESS) != 0)
        _fail("Cannot write", m_target, errno);
    if (resolved.exists && _stickyFolderRefusesRename(m_folderFd, status)) {
        openCopiedIn(false);
        return;
    }

    const int error = openReplacement(resolved.exists);
    if ((error == EACCES || error == EPERM) && resolved.exists) {
        // No file can be made in the folder, but this one may be written.
        openCopiedIn(false);
        return;
    }
    if (error != 0)
        _fail("Cannot create a temporary file beside", m_target, error);
    if (resolved.exists)
        keepAttributes(status);
}

void FileDestination::openInPlace(const std::string& path, int flags)
{
    m_kind = Kind::IN_PLACE_OTHER;
    m_fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY);
    if (m_fd < 0)
        _fail("Cannot write", path, errno);
}

void FileDestination::openCopiedIn(bool followLink)
{
    m_kind = Kind::COPIED_IN;
    // Opened now, so that a refusal comes before any work; emptied only by commit().
    constexpr int flags = O_WRONLY | O_CLOEXEC | O_NOCTTY;
    m_targetFd = followLink ? ::open(m_target.c_str(), flags) : ::openat(m_folderFd, m_name.c_str(), flags | O_NOFOLLOW);
    if (m_targetFd < 0)
        _fail("Cannot write", m_target, errno);
    m_fd = openStagingFile(m_target);
}

int FileDestination::openReplacement(bool replacing)
{
    m_kind = Kind::REPLACING;
    // Readable, so that its bytes can be copied into the target when the rename is refused.
    const int flags = O_RDWR | O_CLOEXEC;
    // A file's replacement is the caller's alone until it takes the old file's mode.
    const mode_t mode = replacing ? 0600 : 0666;
    // Unnamed, the file vanishes with the process however it ends.
    m_fd = ::openat(m_folderFd, ".", flags | O_TMPFILE, mode);
    int error = errno;
    if (m_fd >= 0 && !_canNameUnnamed(m_fd)) {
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
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::string candidate = temporaryName();
        m_fd = ::openat(m_folderFd, candidate.c_str(), flags | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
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

void FileDestination::keepAttributes(const struct stat& old)
{
    // The folder's default ACL is for new files: the replacement has the old file's ACL or none.
    if (::fremovexattr(m_fd, "system.posix_acl_access") != 0 && errno != ENODATA && errno != ENOTSUP)
        _fail("Cannot set the permissions of the file replacing", m_target, errno);
    struct stat made {};
    if (::fstat(m_fd, &made) != 0)
        _fail("Cannot write", m_target, errno);
    bool ownerKept = made.st_uid == old.st_uid;
    bool groupKept = made.st_gid == old.st_gid;
    if (!ownerKept || !groupKept) {
        if (::fchown(m_fd, old.st_uid, old.st_gid) == 0) {
            ownerKept = groupKept = true;
        } else if (errno != EPERM) {
            _fail("Cannot set the owner of the file replacing", m_target, errno);
        } else if (!groupKept && ::fchown(m_fd, uid_t(-1), old.st_gid) == 0) {
            groupKept = true;
        }
    }
    copyExtendedAttributes(m_target, m_fd);
    // Set at commit, after the change of owner that clears the set-ID bits (given to no one
    // else): until then the file stays the caller's alone.
    m_replacedMode = old.st_mode & 07777;
    if (!ownerKept || !groupKept)
        *m_replacedMode &= ~mode_t(S_ISUID | S_ISGID);
}

void FileDestination::discard() noexcept
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    if (m_targetFd >= 0)
        ::close(m_targetFd);
    m_targetFd = -1;
    if (!m_temporary.empty())
        ::unlinkat(m_folderFd, m_temporary.c_str(), 0);
    m_temporary.clear();
    if (m_folderFd >= 0)
        ::close(m_folderFd);
    m_folderFd = -1;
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
    if (m_kind == Kind::REPLACING) {
        replaceTarget();
        return;
    }
    if (m_kind == Kind::COPIED_IN)
        copyFileContent(m_fd, m_targetFd, m_target);
    closeFiles();
}

void FileDestination::closeFiles()
{
    int error = 0;
    for (int* fd : {&m_fd, &m_targetFd})
        if (*fd >= 0 && ::close(std::exchange(*fd, -1)) != 0 && errno != EINTR && error == 0)
            error = errno;
    if (error != 0)
        _fail("Cannot write", m_target, error);
}

void FileDestination::replaceTarget()
{
    if (m_replacedMode && ::fchmod(m_fd, *m_replacedMode) != 0)
        _fail("Cannot set the permissions of the file replacing", m_target, errno);
    if (m_isUnnamed)
        nameUnnamed();
    // Closed first: a write the system reports only at close must not replace the target.
    closeFiles();
    if (::renameat(m_folderFd, m_temporary.c_str(), m_folderFd, m_name.c_str()) == 0) {
        m_temporary.clear();
        return;
    }
    const int error = errno;
    if (!_isRenameRefusal(error))
        _fail("Cannot replace", m_target, error);
    // The file may still be written: it takes the new bytes, keeping its inode and attributes.
    m_fd = ::openat(m_folderFd, m_temporary.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (m_fd < 0)
        _fail("Cannot replace", m_target, error);
    m_targetFd = ::openat(m_folderFd, m_name.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
    if (m_targetFd < 0)
        _fail("Cannot replace", m_target, error);
    copyFileContent(m_fd, m_targetFd, m_target);
    closeFiles();
    ::unlinkat(m_folderFd, m_temporary.c_str(), 0);
    m_temporary.clear();
}

void FileDestination::nameUnnamed()
{
    // linkat cannot replace a file: the file gets a name of its own, then takes the target's.
    int error = 0;
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::string candidate = temporaryName();
        error = _linkUnnamed(m_fd, m_folderFd, candidate);
        if (error == 0) {
            m_temporary = candidate;
            m_isUnnamed = false;
            return;
        }
        if (error != EEXIST)
            break;
    }
    _fail("Cannot replace", m_target, error);
}
