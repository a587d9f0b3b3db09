// Stream adapters: a stream over random access, random access over a stream, a streambuf over a stream.
#include "StreamClasses.h"

#include <dravel/Error.h>

#include <algorithm>
#include <limits>

namespace dravel::detail {

RandomAccessStream::RandomAccessStream(std::shared_ptr<RandomAccess> source) : m_source(std::move(source)) {}

std::shared_ptr<DataStorage> RandomAccessStream::storage() const
{
    // Never returns null: a source without storage gets one that refuses every name.
    auto storage = m_source->storage();
    return storage ? storage : storageWithoutFolder();
}

StreamAccessCapabilitySet RandomAccessStream::capabilities() const
{
    // Read and seek only; write always throws.
    return StreamAccessCapabilitySet(StreamAccessCapability::READ_SEEK);
}

uint64_t RandomAccessStream::read(uint64_t count, void* destination)
{
    // The position advances by at most count even if readAt reports more.
    const uint64_t got = m_source->readAt(m_position, count, destination);
    m_position += std::min(got, count);
    return std::min(got, count);
}

uint64_t RandomAccessStream::write(uint64_t, const void*) { throw Error("Stream over a random-access storage is read-only"); }

uint64_t RandomAccessStream::seek(int64_t offset, SeekOrigin origin)
{
    // The source's size is asked for on each seek, so END follows the current size.
    m_position = seekTarget(offset, origin, m_position, m_source->size());
    return m_position;
}

StreamRandomAccess::StreamRandomAccess(std::shared_ptr<StreamAccess> stream) : m_stream(std::move(stream))
{
    // Refused at construction, so readAt can always seek and read.
    if (!m_stream->support(StreamAccessCapability::READ_SEEK))
        throw InvalidArgument("Random access needs a stream that supports reading and seeking");
}

uint64_t StreamRandomAccess::size() const
{
    // The lock covers measuring and restoring the position, so a concurrent readAt cannot
    // interleave with it.
    std::lock_guard<std::mutex> lock(m_mutex);
    const uint64_t position = m_stream->tell();
    const uint64_t end = m_stream->seek(0, SeekOrigin::END);
    m_stream->seek(static_cast<int64_t>(position), SeekOrigin::BEGIN);
    return end;
}

uint64_t StreamRandomAccess::readAt(uint64_t offset, uint64_t count, void* destination)
{
    // Offsets above INT64_MAX cannot be passed to seek, so they read nothing.
    if (offset > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return 0;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stream->seek(static_cast<int64_t>(offset), SeekOrigin::BEGIN);
    // The stream is left just after the bytes that were read. Each readAt seeks first, so the
    // leftover position does not matter here.
    return m_stream->read(count, destination);
}

// Reads go through one 64 KiB chunk.
StreamReadBuffer::StreamReadBuffer(std::shared_ptr<StreamAccess> stream)
    : m_stream(std::move(stream)), m_chunk(64 * 1024)
{
}

StreamReadBuffer::int_type StreamReadBuffer::underflow()
{
    // Bytes still buffered are returned without reading from the stream.
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    const uint64_t got = m_stream->read(m_chunk.size(), m_chunk.data());
    if (got == 0) return traits_type::eof();
    // Clamped to the chunk, so a stream reporting more than it was asked for cannot push egptr
    // past the buffer.
    setg(m_chunk.data(), m_chunk.data(), m_chunk.data() + std::min<uint64_t>(got, m_chunk.size()));
    return traits_type::to_int_type(*gptr());
}

} // namespace dravel::detail
