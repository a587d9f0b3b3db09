// DescriptorStream: a write-only host stream over a file descriptor that stays its owner's.
#pragma once

#include <dravel/Stream.h>

#include <cstdint>
#include <memory>
#include <string>

// Writes go to the descriptor one after the other, as to a pipe; the stream cannot read or seek,
// and closing it leaves the descriptor open.
class DescriptorStream : public dravel::StreamAccess {
public:
    // `name` stands for the file in messages.
    DescriptorStream(int fd, std::string name);

    std::shared_ptr<dravel::DataStorage> storage() const override;
    dravel::StreamAccessCapabilitySet capabilities() const override;
    bool isEof() const override { return true; }
    uint64_t read(uint64_t count, void* destination) override;
    // dravel::Error naming the file when the system refuses the bytes.
    uint64_t write(uint64_t count, const void* source) override;
    uint64_t tell() const override { return m_position; }
    uint64_t seek(int64_t offset, dravel::SeekOrigin origin) override;
    const void* buffer() const override { return nullptr; }
    uint64_t bufferSize() const override { return 0; }

private:
    int m_fd;
    std::string m_name;
    uint64_t m_position = 0;
};
