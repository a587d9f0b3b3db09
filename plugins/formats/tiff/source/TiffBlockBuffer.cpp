// TiffBlockBuffer: capped, zeroed block buffers from libtiff's allocator, and checkedMultiply.
#include "TiffBlockBuffer.h"

#include <dravel/Error.h>

#include <fmt/format.h>
#include <tiffio.h>

#include <cstring>
#include <utility>

// Example: 2^32 × 2^32 does not fit in 64 bits, so the call throws instead of returning a wrapped
// product.
uint64_t checkedMultiply(uint64_t a, uint64_t b)
{
    uint64_t product = 0;
    if (__builtin_mul_overflow(a, b, &product)) throw dravel::Error("Block size overflow");
    return product;
}

TiffBlockBuffer::TiffBlockBuffer(uint64_t size)
{
    // The cap is checked before any allocation, so an oversized request never touches the
    // allocator.
    if (size > MAX_DECODED_BLOCK_BYTES)
        throw dravel::Error(fmt::format("Block of {} bytes exceeds the decoding limit of {} bytes", size,
                                        MAX_DECODED_BLOCK_BYTES));
    // Never a zero-byte request: libtiff's allocator may answer it with null.
    m_data = static_cast<uint8_t*>(_TIFFmalloc(static_cast<tmsize_t>(size == 0 ? 1 : size)));
    if (m_data == nullptr) throw dravel::Error(fmt::format("Impossible to allocate {} bytes", size));
    // m_size keeps the requested size, so a zero request reports 0 bytes even though 1 byte was
    // allocated.
    m_size = static_cast<std::size_t>(size);
    // The whole buffer is zeroed, so bytes never written hold zeros rather than earlier heap
    // contents.
    clear();
}

TiffBlockBuffer::~TiffBlockBuffer()
{
    if (m_data != nullptr) _TIFFfree(m_data);
}

// The moved-from buffer is left null with size 0, so its destructor frees nothing and clear does
// nothing.
TiffBlockBuffer::TiffBlockBuffer(TiffBlockBuffer&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr)), m_size(std::exchange(other.m_size, 0))
{
}

TiffBlockBuffer& TiffBlockBuffer::operator=(TiffBlockBuffer&& other) noexcept
{
    if (this != &other) {
        // The current block is freed before the other's is taken, so nothing leaks on
        // reassignment.
        if (m_data != nullptr) _TIFFfree(m_data);
        m_data = std::exchange(other.m_data, nullptr);
        m_size = std::exchange(other.m_size, 0);
    }
    return *this;
}

void TiffBlockBuffer::clear()
{
    // A zero size skips memset, which covers both moved-from buffers and zero-byte requests.
    if (m_size != 0) std::memset(m_data, 0, m_size);
}
