// SubSamplingDecoder: bounds-checked rearrangement of YCbCr data units, padded partial units included.
#include "SubSamplingDecoder.h"

#include <dravel/Error.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// Rounds up without adding divisor - 1 first, so a value near the top of uint64_t cannot wrap; for
// example ceilDiv(5, 2) is 2 + 1 = 3, and ceilDiv(4, 2) is 2.
uint64_t ceilDiv(uint64_t value, uint64_t divisor)
{
    return value / divisor + (value % divisor != 0 ? 1 : 0);
}

// Multiplies left to right and throws at the first step that wraps, so a size check built on it
// cannot be passed by a product that overflowed to a small number; an empty list gives 1.
uint64_t checkedProduct(std::initializer_list<uint64_t> factors)
{
    uint64_t product = 1;
    for (uint64_t factor : factors) {
        if (__builtin_mul_overflow(product, factor, &product)) {
            throw dravel::Error("Subsampled block too large");
        }
    }
    return product;
}

// Elements are moved with memcpy: the buffers carry no alignment guarantee.
template <typename T>
T load(const uint8_t* elements, uint64_t index)
{
    // The index counts elements of T, not bytes; the byte offset is index * sizeof(T).
    T value;
    std::memcpy(&value, elements + index * sizeof(T), sizeof(T));
    return value;
}

template <typename T>
void store(uint8_t* elements, uint64_t index, T value)
{
    std::memcpy(elements + index * sizeof(T), &value, sizeof(T));
}

// The width and height are in pixels; h and v are the horizontal and vertical subsampling factors,
// so each data unit covers h columns by v rows.
struct BlockLayout {
    uint64_t width;
    uint64_t height;
    uint64_t h;
    uint64_t v;
};

// Writes the pixels of the unit at (gx, gy) that lie inside the block; the padded samples
// of a partial unit at the right or bottom edge are skipped.
template <typename T>
void _unpackDataUnit(const std::vector<T>& unit, uint8_t* dst, const BlockLayout& block, uint64_t gx, uint64_t gy)
{
    // A unit holds its h * v luma samples row by row, then one Cb and one Cr shared by all of
    // them; with h = 2 and v = 1 a unit is Y0 Y1 Cb Cr, and Cb sits at index 2.
    const uint64_t yCount = block.h * block.v;
    const T cb = unit[yCount];
    const T cr = unit[yCount + 1];
    for (uint64_t r = 0; r < block.v; ++r) {
        const uint64_t y = gy * block.v + r;
        // Rows and columns only grow inside the loops, so the first one past the edge ends that
        // loop.
        if (y >= block.height) break;
        for (uint64_t c = 0; c < block.h; ++c) {
            const uint64_t x = gx * block.h + c;
            if (x >= block.width) break;
            // The output is interleaved, three elements per pixel; with width 5, the pixel (3, 1)
            // is pixel 8, and its Y, Cb and Cr go to elements 24, 25 and 26.
            const uint64_t pixel = x + y * block.width;
            store<T>(dst, 3 * pixel, unit[c + block.h * r]);
            store<T>(dst, 3 * pixel + 1, cb);
            store<T>(dst, 3 * pixel + 2, cr);
        }
    }
}

// Each unit row holds ceil(width / h) units and there are ceil(height / v) unit rows, as
// libtiff pads partial units; every in-image pixel is written from its own unit.
template <typename T>
void _decode(const uint8_t* src, uint64_t srcCount, uint8_t* dst, uint64_t dstCount, const BlockLayout& block)
{
    // libtiff accepts only 1, 2 and 4; a zero factor would divide by zero.
    if (block.h == 0 || block.v == 0) {
        throw dravel::Error("Invalid subsampling factors");
    }
    // With width 5, height 3, h = 2 and v = 2: each unit holds 4 luma samples and is 6 elements
    // long, with 3 units across and 2 down, so the source must hold 36 elements and the
    // destination 45.
    const uint64_t yCount = block.h * block.v;
    const uint64_t unitSize = yCount + 2;
    const uint64_t unitsAcross = ceilDiv(block.width, block.h);
    const uint64_t unitsDown = ceilDiv(block.height, block.v);
    // Both counts are in elements of T, since decodeAs has already divided the byte sizes.
    if (checkedProduct({unitsAcross, unitsDown, unitSize}) > srcCount) {
        throw dravel::Error("Subsampled block larger than its source buffer");
    }
    if (checkedProduct({block.width, block.height, 3}) > dstCount) {
        throw dravel::Error("Subsampled block larger than its destination buffer");
    }

    // The unit buffer is reused for every unit; `next` walks the source in order, unit rows top to
    // bottom and units left to right within a row.
    std::vector<T> unit(unitSize);
    uint64_t next = 0;
    for (uint64_t gy = 0; gy < unitsDown; ++gy) {
        for (uint64_t gx = 0; gx < unitsAcross; ++gx) {
            for (uint64_t i = 0; i < unitSize; ++i) unit[i] = load<T>(src, next++);
            _unpackDataUnit(unit, dst, block, gx, gy);
        }
    }
}

template <typename T>
void decodeAs(const void* src, std::size_t srcSize, void* dst, std::size_t dstSize, const BlockLayout& block)
{
    // The byte sizes are divided down to whole elements, so a trailing partial element is never
    // read or written.
    _decode<T>(static_cast<const uint8_t*>(src), srcSize / sizeof(T), static_cast<uint8_t*>(dst), dstSize / sizeof(T), block);
}

} // namespace

void SubSamplingDecoder::decode(const void* src, std::size_t srcSize, void* dst, std::size_t dstSize, const dravel::DataType& dt,
                                const dravel::Vector2u64& shape, const dravel::Vector2u16& subSampling)
{
    // shape[0] is taken as the width and subSampling[0] as the horizontal factor.
    const BlockLayout block{shape[0], shape[1], subSampling[0], subSampling[1]};
    const auto primitive = dt.primitiveType();
    const auto bits = dt.bitDepth();

    if (primitive != dravel::PrimitiveTypeId::UNSIGNED_INTEGER && primitive != dravel::PrimitiveTypeId::SIGNED_INTEGER &&
        primitive != dravel::PrimitiveTypeId::FLOATING_POINT) {
        throw dravel::Error("imcompatible types");
    }
    // The bit depth picks the element type; values are moved as they are, with no conversion
    // between types.
    if (primitive == dravel::PrimitiveTypeId::UNSIGNED_INTEGER) {
        switch (bits) {
        case 8: return decodeAs<uint8_t>(src, srcSize, dst, dstSize, block);
        case 16: return decodeAs<uint16_t>(src, srcSize, dst, dstSize, block);
        case 32: return decodeAs<uint32_t>(src, srcSize, dst, dstSize, block);
        case 64: return decodeAs<uint64_t>(src, srcSize, dst, dstSize, block);
        default: throw dravel::Error("Unsupported unsigned integer bit depth");
        }
    }
    if (primitive == dravel::PrimitiveTypeId::SIGNED_INTEGER) {
        switch (bits) {
        case 8: return decodeAs<int8_t>(src, srcSize, dst, dstSize, block);
        case 16: return decodeAs<int16_t>(src, srcSize, dst, dstSize, block);
        case 32: return decodeAs<int32_t>(src, srcSize, dst, dstSize, block);
        case 64: return decodeAs<int64_t>(src, srcSize, dst, dstSize, block);
        default: throw dravel::Error("Unsupported signed integer bit depth");
        }
    }
    // Only floating point reaches this point, and only 32 and 64 bits are accepted.
    switch (bits) {
    case 32: return decodeAs<float>(src, srcSize, dst, dstSize, block);
    case 64: return decodeAs<double>(src, srcSize, dst, dstSize, block);
    default: throw dravel::Error("Unsupported floating point bit depth");
    }
}
