// DescriptorStream: sequential writes to a file descriptor.
#include "DescriptorStream.h"

#include <dravel/Error.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace {

// One system call moves at most this much; larger requests loop.
constexpr uint64_t MAX_TRANSFER = uint64_t(1) << 30;

} // namespace

DescriptorStream::DescriptorStream(int fd, std::string name)
    : m_fd(fd)
    , m_name(std::move(name))
{
}

std::shared_ptr<dravel::DataStorage> DescriptorStream::storage() const
{
    // There is no backing storage: bytes go straight to the descriptor.
    return nullptr;
}

dravel::StreamAccessCapabilitySet DescriptorStream::capabilities() const
{
    // Writing is the only capability, which matches read and seek, both of which always throw.
    return dravel::StreamAccessCapability::WRITE;
}

uint64_t DescriptorStream::read(uint64_t, void*)
{
    throw dravel::Error(fmt::format("File '{}' was not opened for reading", m_name));
}

uint64_t DescriptorStream::write(uint64_t count, const void* source)
{
    const auto* bytes = static_cast<const uint8_t*>(source);
    uint64_t done = 0;
    // This loops because write() may move fewer bytes than asked; each call is capped at
    // MAX_TRANSFER, so a 3 GiB request takes at least three calls.
    while (done < count) {
        const ssize_t put = ::write(m_fd, bytes + done, std::min(count - done, MAX_TRANSFER));
        // An interrupted call retries the same range, while any other failure throws, leaving the
        // bytes already written in the file and m_position unchanged.
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0)
            throw dravel::Error(fmt::format("Cannot write file '{}': {}", m_name, std::strerror(errno)));
        done += static_cast<uint64_t>(put);
    }
    // The position advances only once the whole request is written.
    m_position += done;
    return done;
}

uint64_t DescriptorStream::seek(int64_t, dravel::SeekOrigin)
{
    throw dravel::Error(fmt::format("File '{}' is written in order and cannot seek", m_name));
}
