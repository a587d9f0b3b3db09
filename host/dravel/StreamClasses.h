#pragma once

// Concrete streams and storages of libdravel; private to the library.

#include <dravel/Stream.h>

#include <cstdint>
#include <istream>
#include <memory>
#include <mutex>
#include <streambuf>
#include <string>
#include <vector>

namespace dravel::detail {

// The position a signed seek lands on; dravel::Error when it falls before 0.
uint64_t seekTarget(int64_t offset, SeekOrigin origin, uint64_t position, uint64_t size);

// A storage that refuses every name: for streams that do not live in a folder.
std::shared_ptr<DataStorage> storageWithoutFolder();

// Opens regular files inside one folder, by names that stay inside it.
class FolderStorage : public DataStorage {
public:
    explicit FolderStorage(std::string folder);
    std::shared_ptr<StreamAccess> open(const std::string& name, uint32_t mode) override;
    const std::string& folder() const { return m_folder; }

private:
    std::string m_folder;
};

// A regular file through a POSIX descriptor.
class FileStream : public StreamAccess {
public:
    FileStream(const std::string& path, int openFlags, StreamAccessCapabilitySet capabilities);
    ~FileStream() override;

    std::shared_ptr<DataStorage> storage() const override;
    StreamAccessCapabilitySet capabilities() const override { return m_capabilities; }
    bool isEof() const override { return m_position >= m_size; }
    uint64_t read(uint64_t count, void* destination) override;
    uint64_t write(uint64_t count, const void* source) override;
    uint64_t tell() const override { return m_position; }
    uint64_t seek(int64_t offset, SeekOrigin origin) override;
    const void* buffer() const override { return nullptr; }
    uint64_t bufferSize() const override { return 0; }
    void close() override;

private:
    int descriptor() const;

    std::string m_path;
    int m_fd = -1;
    StreamAccessCapabilitySet m_capabilities;
    uint64_t m_position = 0;
    uint64_t m_size = 0;
    mutable std::shared_ptr<DataStorage> m_storage;
};

// Bytes in memory; writes past the end extend it, gaps zero-filled.
class MemoryStream : public StreamAccess {
public:
    MemoryStream(std::vector<uint8_t> bytes, std::shared_ptr<DataStorage> storage);

    std::shared_ptr<DataStorage> storage() const override { return m_storage; }
    StreamAccessCapabilitySet capabilities() const override;
    bool isEof() const override { return m_position >= m_bytes.size(); }
    uint64_t read(uint64_t count, void* destination) override;
    uint64_t write(uint64_t count, const void* source) override;
    uint64_t tell() const override { return m_position; }
    uint64_t seek(int64_t offset, SeekOrigin origin) override;
    const void* buffer() const override { return m_bytes.data(); }
    uint64_t bufferSize() const override { return m_bytes.size(); }

protected:
    std::vector<uint8_t>& bytes() { return m_bytes; }

private:
    std::vector<uint8_t> m_bytes;
    uint64_t m_position = 0;
    std::shared_ptr<DataStorage> m_storage;
};

// READ|SEEK stream with its own position over a random-access storage.
class RandomAccessStream : public StreamAccess {
public:
    explicit RandomAccessStream(std::shared_ptr<RandomAccess> source);

    std::shared_ptr<DataStorage> storage() const override;
    StreamAccessCapabilitySet capabilities() const override;
    bool isEof() const override { return m_position >= m_source->size(); }
    uint64_t read(uint64_t count, void* destination) override;
    uint64_t write(uint64_t count, const void* source) override;
    uint64_t tell() const override { return m_position; }
    uint64_t seek(int64_t offset, SeekOrigin origin) override;
    const void* buffer() const override { return nullptr; }
    uint64_t bufferSize() const override { return 0; }

private:
    std::shared_ptr<RandomAccess> m_source;
    uint64_t m_position = 0;
};

// Random access over a READ|SEEK stream; reads are serialised because they move its position.
class StreamRandomAccess : public RandomAccess {
public:
    explicit StreamRandomAccess(std::shared_ptr<StreamAccess> stream);

    uint64_t size() const override;
    uint64_t readAt(uint64_t offset, uint64_t count, void* destination) override;
    std::shared_ptr<DataStorage> storage() const override { return m_stream->storage(); }

private:
    std::shared_ptr<StreamAccess> m_stream;
    mutable std::mutex m_mutex;
};

// std::streambuf reading through a host stream from its current position.
class StreamReadBuffer : public std::streambuf {
public:
    explicit StreamReadBuffer(std::shared_ptr<StreamAccess> stream);

protected:
    int_type underflow() override;

private:
    std::shared_ptr<StreamAccess> m_stream;
    std::vector<char> m_chunk;
};

} // namespace dravel::detail
