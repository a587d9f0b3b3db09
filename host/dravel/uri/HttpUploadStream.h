// HttpUploadStream: a memory stream uploaded with PUT on flush, close or destruction.
#pragma once

#include "HttpClient.h"

#include "../StreamClasses.h"

namespace dravel::detail {

// A memory stream whose content is sent with PUT on flush and on close, and on destruction
// when it has not been sent since the last write.
class HttpUploadStream : public MemoryStream {
public:
    explicit HttpUploadStream(const Uri& uri);
    ~HttpUploadStream() override;

    uint64_t read(uint64_t count, void* destination) override;
    uint64_t write(uint64_t count, const void* source) override;
    uint64_t seek(int64_t offset, SeekOrigin origin) override;
    void flush() override;
    void close() override;

private:
    void checkOpen() const;

    HttpClient m_client;
    bool m_sent = false;
    bool m_closed = false;
};

} // namespace dravel::detail
