// The host's byte access: DataStorage, the positioned StreamAccess and RandomAccess.
#pragma once

#include <dravel/Enums.h>
#include <dravel/Export.h>
#include <dravel/FlagSet.h>

#include <cstdint>
#include <memory>
#include <string>

namespace dravel {

class StreamAccess;

// A place that opens resources by names relative to itself (a file's folder, say).
class DRAVEL_API DataStorage {
public:
    // `mode`: STORAGE_MODE_READ (1) or STORAGE_MODE_WRITE (2). dravel::Error when the name cannot be opened.
    virtual std::shared_ptr<StreamAccess> open(const std::string& name, uint32_t mode) = 0;
    virtual ~DataStorage();
};

// A byte stream with a position.
class DRAVEL_API StreamAccess {
public:
    StreamAccess() = default;
    virtual ~StreamAccess();

    // The storage the stream belongs to (never empty for host streams; a stream without a
    // folder answers a storage that refuses every name).
    virtual std::shared_ptr<DataStorage> storage() const = 0;
    virtual StreamAccessCapabilitySet capabilities() const = 0;
    // True once the position is at or beyond the end.
    virtual bool isEof() const = 0;
    // Reads up to `count` bytes at the position, advances it, returns the number read.
    virtual uint64_t read(uint64_t count, void* destination) = 0;
    // Writes at the position (extending the stream), advances it, returns the number written.
    virtual uint64_t write(uint64_t count, const void* source) = 0;
    virtual uint64_t tell() const = 0;
    // Signed offset from `origin`; a resulting position below 0 is a dravel::Error. Returns the new position.
    virtual uint64_t seek(int64_t offset, SeekOrigin origin) = 0;
    // Data and size of an in-memory stream (null and 0 otherwise).
    virtual const void* buffer() const = 0;
    virtual uint64_t bufferSize() const = 0;
    // Pushes written bytes to their destination (host default: nothing to do).
    virtual void flush();
    // Flushes and releases the underlying resource; further use is an error.
    virtual void close();

    bool support(StreamAccessCapabilitySet flags) const { return capabilities().has(flags); }
};

// Reading at any offset, without a position of its own.
class DRAVEL_API RandomAccess {
public:
    RandomAccess() = default;
    virtual ~RandomAccess();

    virtual uint64_t size() const = 0;
    // Reads up to `count` bytes at `offset`; returns the number read (0 at or past the end).
    virtual uint64_t readAt(uint64_t offset, uint64_t count, void* destination) = 0;
    virtual std::shared_ptr<DataStorage> storage() const = 0;
};

} // namespace dravel
