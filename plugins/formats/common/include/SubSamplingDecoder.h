// SubSamplingDecoder: chroma-subsampled YCbCr data units rearranged into full-resolution triples.
#pragma once

#include <dravel/DataType.h>
#include <dravel/Vector.h>

#include <cstddef>

// Rearranges a block of chroma-subsampled YCbCr data units (h x v luma samples, then Cb and
// Cr) into interleaved full-resolution (Y, Cb, Cr) triples. Values are copied unchanged.
class SubSamplingDecoder {
public:
    // `shape` is the block's width and height, `subSampling` the factors h and v (1, 2 or 4).
    // Blocks whose sides are not multiples of the factors hold padded partial units, as
    // libtiff writes them. Never reads or writes beyond srcSize and dstSize bytes:
    // dravel::Error when either buffer is too small for the block.
    static void decode(const void* src, std::size_t srcSize, void* dst, std::size_t dstSize, const dravel::DataType& dt,
                       const dravel::Vector2u64& shape, const dravel::Vector2u16& subSampling);
};
