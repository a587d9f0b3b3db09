// TiffBlockBuffer: the zeroed, size-capped buffer of one decoded strip or tile, and checkedMultiply.
#pragma once

#include <cstddef>
#include <cstdint>

// Sizes of decoded strips and tiles come from the file: a hostile directory can declare
// blocks of terabytes. Every block buffer is checked against this cap before allocation.
constexpr uint64_t MAX_DECODED_BLOCK_BYTES = uint64_t(1) << 30;

// a * b, or dravel::Error when the product does not fit 64 bits.
uint64_t checkedMultiply(uint64_t a, uint64_t b);

// A zeroed buffer from libtiff's allocator for one decoded or converted block, so that a
// short decode never hands uninitialised memory to the caller.
class TiffBlockBuffer {
public:
    TiffBlockBuffer() = default;
    // dravel::Error when `size` exceeds MAX_DECODED_BLOCK_BYTES or the allocation fails.
    explicit TiffBlockBuffer(uint64_t size);
    ~TiffBlockBuffer();

    TiffBlockBuffer(const TiffBlockBuffer&) = delete;
    TiffBlockBuffer& operator=(const TiffBlockBuffer&) = delete;
    TiffBlockBuffer(TiffBlockBuffer&& other) noexcept;
    TiffBlockBuffer& operator=(TiffBlockBuffer&& other) noexcept;

    uint8_t* data() { return m_data; }
    const uint8_t* data() const { return m_data; }
    std::size_t size() const { return m_size; }
    // Zeroes the buffer again before it is reused for another block.
    void clear();

private:
    uint8_t* m_data = nullptr;
    std::size_t m_size = 0;
};
