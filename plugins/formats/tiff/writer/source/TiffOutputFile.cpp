// Creation, commit and clean-up of the file a TIFF writer writes at a path.
#include "TiffOutputFile.h"

#include "TiffHandle.h"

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

[[noreturn]] void _fail(const std::string& what, const std::string& path, int error)
{
    throw dravel::Error(fmt::format("{0} {1}: {2}", what, path, std::strerror(error)));
}

// A fresh file beside `target`, created exclusively (never through an existing name or link).
int _createTemporary(const std::string& target, std::string& path)
{
    const std::filesystem::path targetPath(target);
    std::random_device entropy;
    std::mt19937_64 random((uint64_t(entropy()) << 32) ^ entropy() ^ uint64_t(::getpid()));
    int error = 0;
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::filesystem::path candidate = targetPath;
        candidate.replace_filename(fmt::format(".{0}.{1:016x}.tmp", targetPath.filename().string(), random()));
        const int fd = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd >= 0) {
            path = candidate.string();
            return fd;
        }
        error = errno;
        if (error != EEXIST)
            break;
    }
    _fail("Cannot create a temporary file beside", target, error);
}

} // namespace

TiffOutputFile::TiffOutputFile(std::string target)
    : m_target(std::move(target))
{
}

TiffOutputFile::~TiffOutputFile()
{
    if (m_isTemporary)
        ::unlink(m_written.c_str());
}

std::shared_ptr<TiffHandle> TiffOutputFile::open(const std::string& mode)
{
    struct stat status {};
    const bool exists = ::lstat(m_target.c_str(), &status) == 0;
    if (exists && !S_ISREG(status.st_mode)) {
        // A device, a pipe or a link: written where it is.
        m_written = m_target;
        return std::make_shared<TiffHandle>(m_target, mode);
    }
    if (!exists && errno != ENOENT)
        _fail("Cannot write", m_target, errno);

    const int fd = _createTemporary(m_target, m_written);
    m_isTemporary = true;
    // The finished file keeps the permissions of the one it replaces.
    if (exists && ::fchmod(fd, status.st_mode & 07777) != 0) {
        const int error = errno;
        ::close(fd);
        _fail("Cannot set the permissions of", m_written, error);
    }
    return std::make_shared<TiffHandle>(fd, m_written, mode);
}

void TiffOutputFile::commit()
{
    if (!m_isTemporary)
        return;
    if (std::rename(m_written.c_str(), m_target.c_str()) != 0)
        _fail("Cannot replace", m_target, errno);
    m_isTemporary = false;
}
