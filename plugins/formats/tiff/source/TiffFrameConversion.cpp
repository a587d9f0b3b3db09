// TiffFrameExtractor: conversion of decoded samples (unpacking, palettes, subsampled YCbCr).
#include "TiffFrameExtractor.h"

#include "SubSamplingDecoder.h"
#include "TiffHandle.h"

#include <dravel/Error.h>

#include <sorvex/DataUnpack.h>

#include <tiffio.h>

#include <cstring>

namespace {

using UnpackFunction = void (*)(const uint8_t*, uint8_t*, uint64_t, uint64_t);

// Picks the unpacker for depths that are not whole bytes: 1, 2 and 4 bits unpack to one byte per
// sample and 12 bits to two. Any other depth, such as 3 or 5 bits, throws.
UnpackFunction _unpacker(uint32_t bitsPerSample)
{
    switch (bitsPerSample) {
    case 1:
        return &sorvex::DataUnpack::unpack1;
    case 2:
        return &sorvex::DataUnpack::unpack2;
    case 4:
        return &sorvex::DataUnpack::unpack4;
    case 12:
        return &sorvex::DataUnpack::unpack12;
    default:
        throw dravel::Error("Impossible to unpack values");
    }
}

// Unpacks `rows` rows of `samplesPerRow` packed samples (rows start on byte boundaries), then
// sign-extends them when they are signed, so that they hold the values the image info declares.
void _unpackRows(const uint8_t* src, size_t srcSize, uint8_t* dst, size_t dstSize, uint32_t bitsPerSample,
                 bool isSigned, uint64_t samplesPerRow, uint64_t rows)
{
    const UnpackFunction unpack = _unpacker(bitsPerSample);
    // Source rows start on byte boundaries: example, 10 samples of 4 bits take (40 + 7) / 8 = 5
    // bytes, and 3 samples of 12 bits take (36 + 7) / 8 = 5 bytes.
    const uint64_t srcStride = (checkedMultiply(samplesPerRow, bitsPerSample) + 7) / 8;
    const uint64_t dstSampleBytes = bitsPerSample == 12 ? 2 : 1;
    const uint64_t dstStride = checkedMultiply(samplesPerRow, dstSampleBytes);
    // Both buffers are checked against all rows before any write, so a short strip or block throws
    // instead of being unpacked in part.
    if (checkedMultiply(srcStride, rows) > srcSize || checkedMultiply(dstStride, rows) > dstSize)
        throw dravel::Error("Impossible to unpack values");
    for (uint64_t row = 0; row < rows; ++row) unpack(src + row * srcStride, dst + row * dstStride, samplesPerRow, 0);
    if (!isSigned) return;

    const uint64_t count = samplesPerRow * rows;
    if (bitsPerSample == 12) {
        auto* values = reinterpret_cast<uint16_t*>(dst);
        // Sign extension by xor and subtract: the 12-bit value 0xFFF becomes (0xFFF ^ 0x800) -
        // 0x800 = 0x7FF - 0x800, which wraps to 0xFFFF, that is -1 in 16 bits, while 0x7FF stays
        // 0x7FF.
        for (uint64_t i = 0; i < count; ++i) values[i] = static_cast<uint16_t>((values[i] ^ 0x800u) - 0x800u);
    } else {
        // Example for 4 bits: signBit is 8, so 0xF becomes (0xF ^ 8) - 8 = 7 - 8, stored as 0xFF
        // (-1), and 7 stays 7.
        const uint32_t signBit = 1u << (bitsPerSample - 1);
        for (uint64_t i = 0; i < count; ++i) dst[i] = static_cast<uint8_t>((dst[i] ^ signBit) - signBit);
    }
}

template <typename T>
void _invertFirstSamples(uint8_t* elements, uint64_t count, uint64_t stride, uint64_t maximum)
{
    // Stepping stride bytes per pixel changes only the first sample of each pixel; memcpy reads
    // and writes 16-bit samples whatever their alignment in the buffer.
    const auto top = static_cast<T>(maximum);
    for (uint64_t i = 0; i < count; ++i, elements += stride) {
        T value;
        std::memcpy(&value, elements, sizeof(T));
        value = static_cast<T>(top - value);
        std::memcpy(elements, &value, sizeof(T));
    }
}

} // namespace

bool TiffFrameExtractor::needsConversion() const
{
    // Conversion is needed whenever the stored samples differ from the exposed m_type: subsampled,
    // paletted, inverted, or not a whole number of bytes per sample.
    return m_isSubSampled || m_isIndexed || m_invertsWhiteIsZero || m_rawDataType.bitDepth() % 8 != 0;
}

void TiffFrameExtractor::invertWhiteIsZero(uint8_t* elements, uint64_t count) const
{
    if (!m_invertsWhiteIsZero) return;
    // The stride is the byte size of one exposed pixel, and sampleBytes the byte width of one
    // exposed sample.
    const uint32_t bits = m_rawDataType.bitDepth();
    const uint64_t stride = m_type.byteCount();
    const uint64_t sampleBytes = m_type.bitDepth() / 8;
    // Extra samples (alpha, ...) keep their values: only the grey sample is inverted.
    if (bits == m_type.bitDepth()) {
        // Whole-byte samples (of any byte count): the maximum is all ones.
        for (uint64_t i = 0; i < count; ++i, elements += stride)
            for (uint64_t b = 0; b < sampleBytes; ++b) elements[b] = static_cast<uint8_t>(~elements[b]);
        return;
    }
    // Unpacked 1-, 2- and 4-bit samples in one byte, 12-bit ones in two.
    const uint64_t maximum = (uint64_t(1) << bits) - 1;
    // Example: 2-bit samples have maximum 3, so 1 becomes 2; 12-bit samples sit in two bytes and
    // have maximum 4095, so 100 becomes 3995.
    if (sampleBytes == 1) _invertFirstSamples<uint8_t>(elements, count, stride, maximum);
    else _invertFirstSamples<uint16_t>(elements, count, stride, maximum);
}

uint64_t TiffFrameExtractor::convertedBlockBytes() const
{
    // Width times height of the block times the exposed pixel size, each product checked for
    // overflow.
    return checkedMultiply(checkedMultiply(m_blockSize[0], m_blockSize[1]), m_type.byteCount());
}

// One path per block: subsampled data go to SubSamplingDecoder; packed samples are unpacked
// straight into dst, or into a temporary buffer when a palette lookup must follow; whole-byte
// samples are copied; WhiteIsZero inversion ends the unpacked and copied paths.
void TiffFrameExtractor::processReadData(const uint8_t* src, size_t srcSize, uint8_t* dst, size_t dstSize, uint64_t count)
{
    if (m_isSubSampled) {
        // Packed subsampled samples would be rearranged as whole bytes.
        if (m_rawDataType.bitDepth() % 8 != 0) throw dravel::Error("Impossible to unpack values");
        SubSamplingDecoder::decode(src, srcSize, dst, dstSize, m_type, m_blockSize, m_subSampling);
        return;
    }
    TiffBlockBuffer unpacked;
    if (m_rawDataType.bitDepth() % 8 != 0) {
        // Example: 64 pixels of one 4-bit sample need 64 bytes once unpacked, and 64 pixels of one
        // 12-bit sample need 128.
        const uint64_t unpackedBytes =
            checkedMultiply(checkedMultiply(count, m_rawDataType.elementCount()), m_rawDataType.bitDepth() == 12 ? 2 : 1);
        if (!m_isIndexed) {
            // The unpacked samples are already the exposed type.
            unpackData(src, srcSize, dst, dstSize, count);
            invertWhiteIsZero(dst, count);
            return;
        }
        // The buffer lives outside this branch so that src may keep pointing into it until the
        // palette lookup below.
        unpacked = TiffBlockBuffer(unpackedBytes);
        unpackData(src, srcSize, unpacked.data(), unpacked.size(), count);
        src = unpacked.data();
        srcSize = unpacked.size();
    }
    if (m_isIndexed) {
        readPalettedData(src, srcSize, dst, dstSize, count);
        return;
    }
    // Whole-byte samples already have the exposed layout, so the block is copied as is after both
    // sizes are checked.
    const uint64_t bytes = checkedMultiply(count, m_type.byteCount());
    if (bytes > srcSize || bytes > dstSize) throw dravel::Error("Impossible to unpack values");
    std::memcpy(dst, src, bytes);
    invertWhiteIsZero(dst, count);
}

void TiffFrameExtractor::unpackData(const uint8_t* src, size_t srcSize, uint8_t* dst, size_t dstSize, uint64_t count)
{
    // Each sample is unpacked on its own: several packed samples make one pixel.
    const uint64_t blockWidth = m_blockSize[0];
    // A zero block width or an empty request unpacks nothing and leaves dst untouched.
    if (blockWidth == 0 || count == 0) return;
    // count pixels are rounded up to whole rows: example, count 100 with block width 32 gives 99 /
    // 32 + 1 = 4 rows.
    const uint64_t rows = (count - 1) / blockWidth + 1;
    // The row length is given in samples, block width times samples per pixel, since each packed
    // sample is unpacked on its own.
    _unpackRows(src, srcSize, dst, dstSize, m_rawDataType.bitDepth(),
                m_rawDataType.primitiveType() == dravel::PrimitiveTypeId::SIGNED_INTEGER,
                checkedMultiply(blockWidth, m_rawDataType.elementCount()), rows);
}

// Each row of one plane holds width samples of a single component, so width is passed as the
// samples per row.
void TiffFrameExtractor::convertPlane(const uint8_t* src, size_t srcSize, uint8_t* dst, size_t dstSize, uint64_t width,
                                      uint64_t rows)
{
    _unpackRows(src, srcSize, dst, dstSize, m_rawDataType.bitDepth(),
                m_rawDataType.primitiveType() == dravel::PrimitiveTypeId::SIGNED_INTEGER, width, rows);
}

void TiffFrameExtractor::readPalette()
{
    uint16_t* red = nullptr;
    uint16_t* green = nullptr;
    uint16_t* blue = nullptr;
    // libtiff returns three arrays of 16-bit values, one per channel, sharing the same index.
    if (!m_tiff->call([&](TIFF* tif) { return TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue); }))
        throw dravel::Error("ColorMap field is required in paletted images");
    // libtiff holds 2^BitsPerSample entries per colour, and keeps no map above 24 bits.
    const uint32_t bitsPerSample = m_rawDataType.bitDepth();
    if (bitsPerSample > 24) throw dravel::Error("ColorMap field is required in paletted images");
    // Example: 8-bit indices give 256 entries, 4-bit ones 16.
    const uint64_t entryCount = uint64_t(1) << bitsPerSample;
    m_palette.resize(entryCount);
    for (uint64_t i = 0; i < entryCount; ++i) m_palette[i] = {red[i], green[i], blue[i]};
}

void TiffFrameExtractor::readPalettedData(const uint8_t* src, size_t srcSize, uint8_t* dst, size_t dstSize, uint64_t count)
{
    // Palette indices must be unsigned integers; any other sample type throws.
    if (m_rawDataType.primitiveType() != dravel::PrimitiveTypeId::UNSIGNED_INTEGER)
        throw dravel::Error("invalid palette data type");
    uint64_t indexBytes = 0;
    // Indices below 8 bits have already been unpacked to one byte each, so 1, 2 and 4 bits are
    // read as bytes.
    switch (m_rawDataType.bitDepth()) {
    case 1:
    case 2:
    case 4:
    case 8:
        indexBytes = 1;
        break;
    case 16:
        indexBytes = 2;
        break;
    case 32:
        indexBytes = 4;
        break;
    case 64:
        indexBytes = 8;
        break;
    default:
        throw dravel::Error("unsupported unsigned integer bit depth");
    }
    // A pixel may carry extra samples after its index.
    const uint64_t samplesPerPixel = m_rawDataType.elementCount();
    // The source holds samplesPerPixel index-width samples per pixel and the destination one
    // 16-bit RGB triplet per pixel; both are checked before any lookup.
    if (checkedMultiply(checkedMultiply(count, samplesPerPixel), indexBytes) > srcSize ||
        checkedMultiply(count, sizeof(dravel::Vector3u16)) > dstSize)
        throw dravel::Error("invalid palette data type");
    auto* colours = reinterpret_cast<dravel::Vector3u16*>(dst);
    // The default branch takes the 8-byte indices of 64-bit depth.
    switch (indexBytes) {
    case 1:
        _readPalettedData(src, colours, count);
        break;
    case 2:
        _readPalettedData(reinterpret_cast<const uint16_t*>(src), colours, count);
        break;
    case 4:
        _readPalettedData(reinterpret_cast<const uint32_t*>(src), colours, count);
        break;
    default:
        _readPalettedData(reinterpret_cast<const uint64_t*>(src), colours, count);
        break;
    }
}

template <typename T>
void TiffFrameExtractor::_readPalettedData(const T* src, dravel::Vector3u16* dst, uint64_t count)
{
    const uint64_t entryCount = m_palette.size();
    const uint64_t samplesPerPixel = m_rawDataType.elementCount();
    for (uint64_t i = 0; i < count; ++i) {
        // Only the first sample of each pixel is the index: with two samples per pixel, pixel 3
        // reads src[6].
        const uint64_t index = src[i * samplesPerPixel];
        // An index beyond the palette throws rather than being looked up in m_palette.
        if (index >= entryCount) throw dravel::Error("Palette index out of range");
        dst[i] = m_palette[index];
    }
}
