// FileStream: a regular file read and written through a POSIX descriptor.
#include "StreamClasses.h"

#include <dravel/Error.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dravel::detail {

namespace {

// One system call moves at most this much; larger requests loop.
constexpr uint64_t MAX_TRANSFER = uint64_t(1) << 30;

// Folder that holds the file: the absolute path's parent, or the path as given when absolute()
// fails. It is "." when there is no parent, as with a bare "a.tif".
std::string folderOf(const std::string& path)
{
    std::error_code error;
    auto absolute = std::filesystem::absolute(std::filesystem::path(path), error);
    if (error) absolute = std::filesystem::path(path);
    auto parent = absolute.parent_path();
    return parent.empty() ? std::string(".") : parent.string();
}

} // namespace

FileStream::FileStream(const std::string& path, int openFlags, StreamAccessCapabilitySet capabilities)
    : m_path(path), m_capabilities(capabilities)
{
    // c_str() would end the path at its first NUL and open a different file, so such paths are
    // refused.
    if (path.find('\0') != std::string::npos) throw Error("Cannot open file: the path contains a NUL character");
    // O_NONBLOCK keeps a FIFO from blocking the open; regular files ignore it.
    m_fd = ::open(path.c_str(), openFlags | O_CLOEXEC | O_NONBLOCK, 0666);
    if (m_fd < 0) throw Error(fmt::format("Cannot open file '{}': {}", path, std::strerror(errno)));
    struct stat info {};
    // Only regular files are kept. Anything else is closed before the throw, since the destructor
    // does not run for a constructor that throws.
    if (::fstat(m_fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(m_fd);
        m_fd = -1;
        throw Error(fmt::format("Cannot open file '{}': not a regular file", path));
    }
    ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) & ~O_NONBLOCK);
    // The size is taken once here; read() stops at it and write() extends it, so changes made to
    // the file by others are not seen.
    m_size = static_cast<uint64_t>(info.st_size);
    m_storage = std::make_shared<FolderStorage>(folderOf(path));
}

FileStream::~FileStream()
{
    if (m_fd >= 0) ::close(m_fd);
}

std::shared_ptr<DataStorage> FileStream::storage() const { return m_storage; }

int FileStream::descriptor() const
{
    if (m_fd < 0) throw Error(fmt::format("File '{}' is closed", m_path));
    return m_fd;
}

uint64_t FileStream::read(uint64_t count, void* destination)
{
    const int fd = descriptor();
    if (!m_capabilities.has(StreamAccessCapability::READ))
        throw Error(fmt::format("File '{}' was not opened for reading", m_path));
    auto* out = static_cast<uint8_t*>(destination);
    uint64_t done = 0;
    // Reads at m_position with pread, in chunks of at most MAX_TRANSFER, and retries on EINTR.
    // Near the end of the file it returns fewer bytes than asked, and 0 when the position is at or
    // past the end.
    while (done < count && m_position < m_size) {
        const uint64_t wanted = std::min({count - done, m_size - m_position, MAX_TRANSFER});
        const ssize_t got = ::pread(fd, out + done, wanted, static_cast<off_t>(m_position));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw Error(fmt::format("Cannot read file '{}': {}", m_path, std::strerror(errno)));
        if (got == 0) break;
        done += static_cast<uint64_t>(got);
        m_position += static_cast<uint64_t>(got);
    }
    return done;
}

uint64_t FileStream::write(uint64_t count, const void* source)
{
    const int fd = descriptor();
    if (!m_capabilities.has(StreamAccessCapability::WRITE))
        throw Error(fmt::format("File '{}' was not opened for writing", m_path));
    // Refused when the end position would not fit in off_t; the test is written so that it cannot
    // overflow.
    if (m_position > static_cast<uint64_t>(std::numeric_limits<off_t>::max()) - count)
        throw Error(fmt::format("Cannot write file '{}': position too large", m_path));
    const auto* in = static_cast<const uint8_t*>(source);
    uint64_t done = 0;
    while (done < count) {
        const uint64_t chunk = std::min(count - done, MAX_TRANSFER);
        const ssize_t put = ::pwrite(fd, in + done, chunk, static_cast<off_t>(m_position));
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) throw Error(fmt::format("Cannot write file '{}': {}", m_path, std::strerror(errno)));
        done += static_cast<uint64_t>(put);
        m_position += static_cast<uint64_t>(put);
    }
    // Writing past the end grows the known size; writing inside the file leaves it unchanged.
    m_size = std::max(m_size, m_position);
    return done;
}

uint64_t FileStream::seek(int64_t offset, SeekOrigin origin)
{
    // Called only to refuse a closed file.
    descriptor();
    m_position = seekTarget(offset, origin, m_position, m_size);
    return m_position;
}

void FileStream::close()
{
    if (m_fd >= 0) {
        const int fd = m_fd;
        // Cleared before ::close, so the destructor does not retry a failed close and a second
        // close() does nothing. EINTR is not reported, since the descriptor is not used again.
        m_fd = -1;
        if (::close(fd) != 0 && errno != EINTR)
            throw Error(fmt::format("Cannot close file '{}': {}", m_path, std::strerror(errno)));
    }
}

} // namespace dravel::detail
