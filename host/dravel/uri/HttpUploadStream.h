#pragma once

#include "HttpClient.h"

#include <dravel/Stream.h>

namespace dravel::detail {

// A memory stream whose content is sent with PUT on flush and on close, and on destruction
// when it has not been sent since the last write.
class HttpUploadStream : public StreamAccess {
public:
    explicit HttpUploadStream(const Uri& uri);
    ~HttpUploadStream() override;

    std::shared_ptr<DataStorage> storage() const override;
    StreamAccessCapabilitySet capabilities() const override;
    bool isEof() const override { return m_position >= m_bytes.size(); }
    uint64_t read(uint64_t count, void* destination) override;
    uint64_t write(uint64_t count, const void* source) override;
    uint64_t tell() const override { return m_position; }
    uint64_t seek(int64_t offset, SeekOrigin origin) override;
    const void* buffer() const override { return m_bytes.data(); }
    uint64_t bufferSize() const override { return m_bytes.size(); }
    void flush() override;
    void close() override;

private:
    void checkOpen() const;

    HttpClient m_client;
    std::vector<uint8_t> m_bytes;
    uint64_t m_position = 0;
    bool m_sent = false;
    bool m_closed = false;
};

} // namespace dravel::detail
