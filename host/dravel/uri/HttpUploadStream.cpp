// HttpUploadStream: a memory stream whose content is sent with PUT on flush and close.
#include "HttpUploadStream.h"

#include <dravel/Error.h>

#include <fmt/format.h>

#include <cstdio>

namespace dravel::detail {

HttpUploadStream::HttpUploadStream(const Uri& uri) : MemoryStream({}, nullptr), m_client(uri) {}

HttpUploadStream::~HttpUploadStream()
{
    if (m_closed || m_sent) return;
    try {
        m_client.put(bytes());
    } catch (const std::exception& error) {
        // Nothing can be thrown from here; the caller did not flush, so say it at least.
        std::fprintf(stderr, "Upload on release failed: %s\n", error.what());
    } catch (...) {
        std::fprintf(stderr, "Upload on release to %s failed\n", m_client.displayUri().c_str());
    }
}

void HttpUploadStream::checkOpen() const
{
    if (m_closed) throw Error(fmt::format("Upload stream to {} is closed", m_client.displayUri()));
}

uint64_t HttpUploadStream::read(uint64_t count, void* destination)
{
    checkOpen();
    return MemoryStream::read(count, destination);
}

uint64_t HttpUploadStream::write(uint64_t count, const void* source)
{
    checkOpen();
    if (count == 0) return 0;
    const uint64_t written = MemoryStream::write(count, source);
    m_sent = false;
    return written;
}

uint64_t HttpUploadStream::seek(int64_t offset, SeekOrigin origin)
{
    checkOpen();
    return MemoryStream::seek(offset, origin);
}

void HttpUploadStream::flush()
{
    checkOpen();
    if (m_sent) return;
    m_client.put(bytes());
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
        bytes() = {};
        throw;
    }
    m_closed = true;
    bytes() = {};
}

} // namespace dravel::detail
