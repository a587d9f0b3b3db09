// FileTransfer: byte copies, extended attribute copies and the staging file.
#include "FileTransfer.h"

#include <dravel/Error.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

constexpr std::size_t CHUNK = std::size_t(1) << 20;

[[noreturn]] void _fail(const std::string& what, const std::string& name, int error)
{
    throw dravel::Error(fmt::format("{0} '{1}': {2}", what, name, std::strerror(error)));
}

// The names of the attributes of `path`, each ending with a NUL; empty when it has none or they
// cannot be listed.
std::vector<char> _attributeNames(const std::string& path)
{
    std::vector<char> names;
    for (int attempt = 0; attempt < 4; ++attempt) {
        const ssize_t size = ::llistxattr(path.c_str(), nullptr, 0);
        if (size <= 0)
            return {};
        names.resize(std::size_t(size));
        const ssize_t listed = ::llistxattr(path.c_str(), names.data(), names.size());
        if (listed >= 0) {
            names.resize(std::size_t(listed));
            return names;
        }
        if (errno != ERANGE)
            return {};
    }
    return {};
}

bool _attributeValue(const std::string& path, const char* name, std::vector<char>& value)
{
    for (int attempt = 0; attempt < 4; ++attempt) {
        const ssize_t size = ::lgetxattr(path.c_str(), name, nullptr, 0);
        if (size < 0)
            return false;
        value.resize(std::size_t(size));
        const ssize_t read = ::lgetxattr(path.c_str(), name, value.data(), value.size());
        if (read >= 0) {
            value.resize(std::size_t(read));
            return true;
        }
        if (errno != ERANGE)
            return false;
    }
    return false;
}

// Reserves `length` bytes of `to` without changing its size or content.
void _reserve(int to, off_t length, const std::string& name)
{
    if (length <= 0)
        return;
    while (::fallocate(to, FALLOC_FL_KEEP_SIZE, 0, length) != 0) {
        if (errno == EINTR)
            continue;
        // The file system cannot reserve: the copy goes on unprotected.
        if (errno == EOPNOTSUPP || errno == ENOSYS)
            return;
        _fail("Cannot write", name, errno);
    }
}

std::string _stagingFolder()
{
    const char* folder = std::getenv("TMPDIR");
    return folder && *folder ? std::string(folder) : std::string("/tmp");
}

} // namespace

void copyFileContent(int from, int to, const std::string& name)
{
    struct stat source {};
    if (::fstat(from, &source) != 0)
        _fail("Cannot read the new content of", name, errno);
    // A full disk is refused here, before the first byte of `to` changes.
    _reserve(to, source.st_size, name);
    std::vector<char> chunk(CHUNK);
    off_t position = 0;
    for (;;) {
        const ssize_t got = ::pread(from, chunk.data(), chunk.size(), position);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            _fail("Cannot read the new content of", name, errno);
        if (got == 0)
            break;
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::pwrite(to, chunk.data() + done, std::size_t(got - done), position + done);
            if (put < 0 && errno == EINTR)
                continue;
            if (put < 0)
                _fail("Cannot write", name, errno);
            done += put;
        }
        position += got;
    }
    if (::ftruncate(to, position) != 0)
        _fail("Cannot write", name, errno);
}

void copyExtendedAttributes(const std::string& from, int to)
{
    const std::vector<char> names = _attributeNames(from);
    std::vector<char> value;
    for (std::size_t start = 0; start < names.size();) {
        const char* name = names.data() + start;
        start += std::strlen(name) + 1;
        // An attribute the caller may not read or set (another user's namespace, a security
        // label) is not the caller's to keep.
        if (_attributeValue(from, name, value))
            (void)::fsetxattr(to, name, value.data(), value.size(), 0);
    }
}

std::string temporaryName()
{
    thread_local std::mt19937_64 random = [] {
        std::random_device entropy;
        return std::mt19937_64((uint64_t(entropy()) << 32) ^ entropy() ^ uint64_t(::getpid()));
    }();
    return fmt::format(".sorvex-{:016x}.tmp", random());
}

int openStagingFile(const std::string& forWhom)
{
    const std::string folder = _stagingFolder();
    int fd = ::open(folder.c_str(), O_RDWR | O_TMPFILE | O_CLOEXEC, 0600);
    if (fd >= 0)
        return fd;
    int error = errno;
    if (error == EOPNOTSUPP || error == EISDIR || error == EINVAL) {
        // No unnamed files there: a named one, unnamed at once since nothing needs its name.
        for (int attempt = 0; attempt < 16; ++attempt) {
            const std::string name = folder + "/" + temporaryName();
            fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
            if (fd >= 0) {
                ::unlink(name.c_str());
                return fd;
            }
            error = errno;
            if (error != EEXIST)
                break;
        }
    }
    throw dravel::Error(fmt::format("Cannot create a temporary file in '{0}' for '{1}': {2}", folder, forWhom,
                                    std::strerror(error)));
}
