// MemoryStream: a byte stream over a growable buffer in memory.
#include "StreamClasses.h"

#include <dravel/Error.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

namespace dravel::detail {

// A null storage becomes storageWithoutFolder(), so storage() on a memory stream never returns
// null.
MemoryStream::MemoryStream(std::vector<uint8_t> bytes, std::shared_ptr<DataStorage> storage)
    : m_bytes(std::move(bytes)), m_storage(storage ? std::move(storage) : storageWithoutFolder())
{
}

StreamAccessCapabilitySet MemoryStream::capabilities() const
{
    return StreamAccessCapabilitySet(StreamAccessCapability::READ) | StreamAccessCapability::WRITE |
           StreamAccessCapability::SEEK | StreamAccessCapability::MEMORY_ACCESS;
}

uint64_t MemoryStream::read(uint64_t count, void* destination)
{
    // A seek may leave the position past the end. Reading there returns 0 rather than throwing.
    if (m_position >= m_bytes.size()) return 0;
    const uint64_t available = std::min<uint64_t>(count, m_bytes.size() - m_position);
    if (available != 0) std::memcpy(destination, m_bytes.data() + m_position, available);
    m_position += available;
    return available;
}

uint64_t MemoryStream::write(uint64_t count, const void* source)
{
    if (count == 0) return 0;
    // The check is written as count > max - position so that the sum cannot wrap before it is
    // compared.
    if (m_position > m_bytes.max_size() || count > m_bytes.max_size() - m_position)
        throw Error("Memory stream cannot grow that large");
    const uint64_t end = m_position + count;
    if (end > m_bytes.size()) {
        // Allocation failure and a length beyond the vector's limit both surface as dravel::Error,
        // with the size that was asked for.
        try {
            m_bytes.resize(end); // zero-fills any gap left by a seek past the end
        } catch (const std::bad_alloc&) {
            throw Error("Memory stream cannot grow to " + std::to_string(end) + " bytes");
        } catch (const std::length_error&) {
            throw Error("Memory stream cannot grow to " + std::to_string(end) + " bytes");
        }
    }
    std::memcpy(m_bytes.data() + m_position, source, count);
    m_position = end;
    return count;
}

uint64_t MemoryStream::seek(int64_t offset, SeekOrigin origin)
{
    // A seek past the end is allowed and does not grow the buffer. With size 10, seeking to 20 and
    // writing 5 bytes gives size 25, with bytes 10 to 19 zero.
    m_position = seekTarget(offset, origin, m_position, m_bytes.size());
    return m_position;
}

} // namespace dravel::detail
