// A destination file written beside itself and put in place only once complete.
#include "ReplacingFileTarget.h"

#include <dravel/Error.h>
#include <dravel/Factories.h>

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

// Only a path that is itself a symbolic link is resolved, and weakly_canonical lets the link's
// final target not exist yet; on any error, or for a path that is not a link, the path is returned
// as given.
std::string resolvedTarget(const std::string& path)
{
    std::error_code error;
    if (fs::is_symlink(fs::symlink_status(path, error))) {
        const fs::path resolved = fs::weakly_canonical(path, error);
        if (!error) return resolved.string();
    }
    return path;
}

// A new empty file beside `target`, with the target's permissions when it exists (else the
// default ones of a new file).
std::string createTemporaryBeside(const std::string& target)
{
    const fs::path targetPath(target);
    std::random_device random;
    // Up to 16 random names are tried; O_EXCL turns an existing name into EEXIST instead of
    // reusing that file, and only that error leads to another try.
    for (int attempt = 0; attempt < 16; ++attempt) {
        const fs::path candidate = targetPath.parent_path() /
                                   fmt::format(".{}.{:08x}.tmp", targetPath.filename().string(), random());
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            throw dravel::Error(fmt::format("Cannot create a file beside '{}': {}", target, std::strerror(errno)));
        }
        struct stat existing {};
        // st_mode & 07777 keeps the permission and special bits and drops the file-type bits; when
        // stat fails, the file keeps 0666 less the umask.
        if (::stat(target.c_str(), &existing) == 0) ::fchmod(fd, existing.st_mode & 07777);
        ::close(fd);
        return candidate.string();
    }
    throw dravel::Error(fmt::format("Cannot create a file beside '{}'", target));
}

} // namespace

ReplacingFileTarget::ReplacingFileTarget(const std::string& path)
    : m_target(resolvedTarget(path)), m_temporary(createTemporaryBeside(m_target))
{
    try {
        m_stream = dravel::StreamAccessFactory::openFileWrite(m_temporary);
    } catch (...) {
        std::remove(m_temporary.c_str());
        throw;
    }
}

ReplacingFileTarget::~ReplacingFileTarget()
{
    discard();
}

void ReplacingFileTarget::commit()
{
    if (m_temporary.empty()) throw dravel::Error(fmt::format("File '{}' was already completed", m_target));
    try {
        m_stream->close();
    } catch (...) {
        discard();
        throw;
    }
    m_stream.reset();
    if (std::rename(m_temporary.c_str(), m_target.c_str()) != 0) {
        // The reason is taken before discard, whose close and remove may change errno.
        const std::string reason = std::strerror(errno);
        discard();
        throw dravel::Error(fmt::format("Cannot write file '{}': {}", m_target, reason));
    }
    // An empty m_temporary marks the file as completed: the destructor's discard then removes
    // nothing, and a second commit throws.
    m_temporary.clear();
}

void ReplacingFileTarget::discard() noexcept
{
    if (m_stream) {
        try {
            m_stream->close();
        } catch (...) { // nothing of it is kept
        }
        m_stream.reset();
    }
    if (!m_temporary.empty()) {
        std::remove(m_temporary.c_str());
        m_temporary.clear();
    }
}
