// DataUnpack: 1-, 2- and 4-bit samples expanded to bytes, 12-bit samples to uint16_t.
#include <sorvex/DataUnpack.h>

#include <cstring>

namespace {

// Samples of `bits` bits, 8 / bits to a byte, the first one in the most significant bits.
// Only the bytes that hold requested samples are read.
template <unsigned bits>
void unpackSubByte(const uint8_t* src, uint8_t* dst, uint64_t count, uint64_t offset)
{
    constexpr uint64_t perByte = 8 / bits;
    constexpr unsigned mask = (1u << bits) - 1u;
    const uint8_t* byte = src + offset / perByte;
    uint64_t position = offset % perByte;
    for (uint64_t produced = 0; produced < count; ++byte, position = 0) {
        const unsigned value = *byte;
        for (; position < perByte && produced < count; ++position, ++produced) {
            const unsigned shift = static_cast<unsigned>(8 - bits * (position + 1));
            *dst++ = static_cast<uint8_t>((value >> shift) & mask);
        }
    }
}

} // namespace

namespace sorvex {

void DataUnpack::unpack1(const uint8_t* src, uint8_t* dst, uint64_t count, uint64_t offset)
{
    unpackSubByte<1>(src, dst, count, offset);
}

void DataUnpack::unpack2(const uint8_t* src, uint8_t* dst, uint64_t count, uint64_t offset)
{
    unpackSubByte<2>(src, dst, count, offset);
}

void DataUnpack::unpack4(const uint8_t* src, uint8_t* dst, uint64_t count, uint64_t offset)
{
    unpackSubByte<4>(src, dst, count, offset);
}

// Two samples in three bytes: b0 b1(high nibble) and b1(low nibble) b2. The output is
// uint16_t in machine order; dst need not be aligned.
void DataUnpack::unpack12(const uint8_t* src, uint8_t* dst, uint64_t count, uint64_t offset)
{
    const uint8_t* group = src + 3 * (offset / 2);
    bool second = (offset % 2) != 0;
    for (uint64_t produced = 0; produced < count; ++produced) {
        uint16_t value;
        if (second) {
            value = static_cast<uint16_t>(((group[1] & 0x0F) << 8) | group[2]);
            group += 3;
        } else {
            value = static_cast<uint16_t>((group[0] << 4) | (group[1] >> 4));
        }
        second = !second;
        std::memcpy(dst, &value, sizeof value);
        dst += sizeof value;
    }
}

} // namespace sorvex
