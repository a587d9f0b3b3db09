/*
 * Wraps another StreamAccess and forwards storage, end-of-file, reads, writes, seeks and buffer
 * queries to it. Tests set the public fields directly between operations. They can report other
 * capabilities, make reads throw, let writes throw once a byte budget is spent, or check how many
 * read calls were made.
 */
#pragma once

// Host streams with a twist, over an in-memory stream: other capabilities, failing transfers,
// counted reads.

#include <dravel/Error.h>
#include <dravel/Factories.h>
#include <dravel/Stream.h>

#include <cstdint>
#include <memory>
#include <vector>

class TestStream : public dravel::StreamAccess {
public:
    // The capabilities are taken through the parameter before it is moved into m_inner.
    explicit TestStream(std::shared_ptr<dravel::StreamAccess> inner)
        : m_capabilities(inner->capabilities()), m_inner(std::move(inner))
    {
    }
    static std::shared_ptr<TestStream> fromBytes(std::vector<uint8_t> bytes)
    {
        return std::make_shared<TestStream>(dravel::StreamAccessFactory::fromBytes(std::move(bytes)));
    }

    // Starts as a copy of the inner stream's capabilities, and tests may overwrite it.
    dravel::StreamAccessCapabilitySet m_capabilities;
    bool m_failReads = false;
    uint64_t m_failWritesAfter = UINT64_MAX; // bytes accepted before writes fail
    uint64_t m_reads = 0;

    std::shared_ptr<dravel::DataStorage> storage() const override { return m_inner->storage(); }
    dravel::StreamAccessCapabilitySet capabilities() const override { return m_capabilities; }
    bool isEof() const override { return m_inner->isEof(); }
    uint64_t read(uint64_t count, void* destination) override
    {
        // Counted before the failure check, so failed reads count too.
        ++m_reads;
        if (m_failReads)
            throw dravel::Error("stream read failed");
        return m_inner->read(count, destination);
    }
    uint64_t write(uint64_t count, const void* source) override
    {
        // A write larger than the remaining budget throws before reaching the inner stream, so
        // nothing of it is stored. For example, a budget of 10 followed by a write of 4 leaves 6,
        // and a following write of 7 throws.
        if (count > m_failWritesAfter)
            throw dravel::Error("stream write failed");
        // UINT64_MAX means no limit and is never decreased. Since no count exceeds it, no write
        // fails in that state.
        m_failWritesAfter -= m_failWritesAfter == UINT64_MAX ? 0 : count;
        return m_inner->write(count, source);
    }
    uint64_t tell() const override { return m_inner->tell(); }
    uint64_t seek(int64_t offset, dravel::SeekOrigin origin) override { return m_inner->seek(offset, origin); }
    const void* buffer() const override { return m_inner->buffer(); }
    uint64_t bufferSize() const override { return m_inner->bufferSize(); }

private:
    std::shared_ptr<dravel::StreamAccess> m_inner;
};
