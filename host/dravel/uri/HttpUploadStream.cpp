#include "HttpUploadStream.h"

#include "../StreamClasses.h"

#include <dravel/Error.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace dravel::detail {

HttpUploadStream::HttpUploadStream(const Uri& uri) : m_client(uri) {}

HttpUploadStream::~HttpUploadStream()
{
    if (m_closed || m_sent) return;
    try {
        m_client.put(m_bytes);
    } catch (const std::exception& error) {
        // Nothing can be thrown from here; the caller did not flush, so say it at least.
        std::fprintf(stderr, "Upload on release failed: %s\n", error.what());
    } catch (...) {
        std::fprintf(stderr, "Upload on release to %s failed\n", m_client.displayUri().c_str());
    }
}

std::shared_ptr<DataStorage> HttpUploadStream::storage() const
{
    return storageWithoutFolder();
}

StreamAccessCapabilitySet HttpUploadStream::capabilities() const
{
    return StreamAccessCapabilitySet(StreamAccessCapability::READ_WRITE) | StreamAccessCapability::SEEK |
           StreamAccessCapability::MEMORY_ACCESS;
}

void HttpUploadStream::checkOpen() const
{
    if (m_closed) throw Error(fmt::format("Upload stream to {} is closed", m_client.displayUri()));
}

uint64_t HttpUploadStream::read(uint64_t count, void* destination)
{
    checkOpen();
    if (m_position >= m_bytes.size()) return 0;
    const uint64_t bytes = std::min<uint64_t>(count, m_bytes.size() - m_position);
    std::memcpy(destination, m_bytes.data() + m_position, bytes);
    m_position += bytes;
    return bytes;
}

uint64_t HttpUploadStream::write(uint64_t count, const void* source)
{
    checkOpen();
    if (count == 0) return 0;
    if (m_position + count > m_bytes.size()) m_bytes.resize(m_position + count, 0);
    std::memcpy(m_bytes.data() + m_position, source, count);
    m_position += count;
    m_sent = false;
    return count;
}

uint64_t HttpUploadStream::seek(int64_t offset, SeekOrigin origin)
{
    checkOpen();
    m_position = seekTarget(offset, origin, m_position, m_bytes.size());
    return m_position;
}

void HttpUploadStream::flush()
{
    checkOpen();
    if (m_sent) return;
    m_client.put(m_bytes);
    m_sent = true;
}

void HttpUploadStream::close()
{
    if (m_closed) return;
    try {
        flush();
    } catch (...) {
        // The caller hears of the failure here; releasing the stream does not try again.
        m_closed = true;
        m_bytes = {};
        throw;
    }
    m_closed = true;
    m_bytes = {};
}

} // namespace dravel::detail
