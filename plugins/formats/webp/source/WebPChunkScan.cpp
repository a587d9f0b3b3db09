// The chunks of a WebP file: which metadata it carries, and the bytes its image needs.
#include "WebPChunkScan.h"

#include <dravel/Error.h>

#include <array>
#include <cstdint>
#include <cstring>

namespace {

constexpr uint64_t RIFF_HEADER_SIZE = 12;   // "RIFF", size, "WEBP"
constexpr uint64_t CHUNK_HEADER_SIZE = 8;   // tag, size
constexpr uint64_t VP8X_PAYLOAD_SIZE = 10;  // flags, reserved, canvas size
constexpr uint64_t MAX_CHUNK_PAYLOAD = ~0U - CHUNK_HEADER_SIZE - 1;
constexpr uint8_t ICCP_FLAG = 0x20;
constexpr uint8_t EXIF_FLAG = 0x08;
constexpr uint8_t XMP_FLAG = 0x04;
// A bare bitstream has no size of its own: it is read up to this many bytes.
constexpr uint64_t BARE_STREAM_LIMIT = UINT32_MAX;

uint32_t littleEndian32(const uint8_t* bytes)
{
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}

// Reads up to `count` bytes at `offset`; the number read.
uint64_t readAt(dravel::StreamAccess& stream, uint64_t offset, uint64_t count, uint8_t* destination)
{
    stream.seek(static_cast<int64_t>(offset), dravel::SeekOrigin::BEGIN);
    uint64_t total = 0;
    while (total < count) {
        const uint64_t n = stream.read(count - total, destination + total);
        if (n == 0) break;
        total += n;
    }
    return total;
}

[[noreturn]] void parseError()
{
    throw dravel::Error("Error during parsing");
}

[[noreturn]] void decodingError()
{
    throw dravel::Error("Error occured during WEBP decoding");
}

void putLittleEndian32(uint8_t* bytes, uint64_t value)
{
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
}

bool hasTag(const uint8_t* chunk, const char* tag)
{
    return std::memcmp(chunk, tag, 4) == 0;
}

bool isImageTag(const uint8_t* chunk)
{
    return hasTag(chunk, "VP8 ") || hasTag(chunk, "VP8L");
}

// Appends `count` bytes of the stream at `offset` to `out`; zeros past the stream's end.
void appendFrom(dravel::StreamAccess& stream, uint64_t offset, uint64_t count, std::vector<uint8_t>& out)
{
    const std::size_t start = out.size();
    out.resize(start + count);
    readAt(stream, offset, count, out.data() + start);
}

// The stream's first `limit` bytes at most.
std::vector<uint8_t> readWhole(dravel::StreamAccess& stream, uint64_t limit)
{
    std::vector<uint8_t> bytes;
    bytes.resize(limit);
    bytes.resize(readAt(stream, 0, limit, bytes.data()));
    return bytes;
}

} // namespace

WebPMetadataChunks scanMetadataChunks(dravel::StreamAccess& stream)
{
    WebPMetadataChunks found;
    const uint64_t streamSize = stream.seek(0, dravel::SeekOrigin::END);

    std::array<uint8_t, RIFF_HEADER_SIZE + CHUNK_HEADER_SIZE + VP8X_PAYLOAD_SIZE> header{};
    const uint64_t headerSize = readAt(stream, 0, header.size(), header.data());
    stream.seek(0, dravel::SeekOrigin::BEGIN);
    if (headerSize < RIFF_HEADER_SIZE + CHUNK_HEADER_SIZE || std::memcmp(header.data(), "RIFF", 4) != 0 ||
        std::memcmp(header.data() + 8, "WEBP", 4) != 0)
        return found;
    const uint64_t riffSize = littleEndian32(header.data() + 4);
    if (riffSize < 4 + CHUNK_HEADER_SIZE || riffSize > MAX_CHUNK_PAYLOAD) parseError();
    if (std::memcmp(header.data() + RIFF_HEADER_SIZE, "VP8X", 4) != 0) return found;
    const uint64_t vp8xSize = littleEndian32(header.data() + RIFF_HEADER_SIZE + 4);
    if (vp8xSize < VP8X_PAYLOAD_SIZE || vp8xSize > MAX_CHUNK_PAYLOAD) parseError();
    if (headerSize < header.size()) return found; // the flags themselves are missing
    const uint8_t flags = header[RIFF_HEADER_SIZE + CHUNK_HEADER_SIZE];
    if ((flags & (ICCP_FLAG | EXIF_FLAG | XMP_FLAG)) == 0) return found;

    // Chunks end at the RIFF size; a stream cut short ends the walk where it ends.
    const uint64_t riffEnd = 8 + riffSize;
    const uint64_t end = std::min(riffEnd, streamSize);
    uint64_t offset = RIFF_HEADER_SIZE;
    std::array<uint8_t, CHUNK_HEADER_SIZE> chunk{};
    while (offset + CHUNK_HEADER_SIZE <= end) {
        if (readAt(stream, offset, chunk.size(), chunk.data()) < chunk.size()) break;
        const uint64_t payload = littleEndian32(chunk.data() + 4);
        const uint64_t padded = payload + (payload & 1);
        if (payload > MAX_CHUNK_PAYLOAD || padded > riffEnd - offset - CHUNK_HEADER_SIZE) parseError();
        if (std::memcmp(chunk.data(), "ICCP", 4) == 0) found.iccp |= (flags & ICCP_FLAG) != 0;
        if (std::memcmp(chunk.data(), "EXIF", 4) == 0) found.exif |= (flags & EXIF_FLAG) != 0;
        if (std::memcmp(chunk.data(), "XMP ", 4) == 0) found.xmp |= (flags & XMP_FLAG) != 0;
        offset += CHUNK_HEADER_SIZE + padded;
    }
    stream.seek(0, dravel::SeekOrigin::BEGIN);
    return found;
}

WebPImageData readImageData(dravel::StreamAccess& stream)
{
    const uint64_t streamSize = stream.seek(0, dravel::SeekOrigin::END);
    WebPImageData image;
    std::array<uint8_t, RIFF_HEADER_SIZE + CHUNK_HEADER_SIZE + VP8X_PAYLOAD_SIZE> header{};
    const uint64_t headerSize = readAt(stream, 0, header.size(), header.data());
    if (headerSize < RIFF_HEADER_SIZE || !hasTag(header.data(), "RIFF")) {
        image.bytes = readWhole(stream, std::min(streamSize, BARE_STREAM_LIMIT));
        return image;
    }
    // The decoder's own checks of the container, in its order: they decide whether it decodes
    // at all, and none of them needs a chunk's payload.
    const uint64_t riffSize = littleEndian32(header.data() + 4);
    if (!hasTag(header.data() + 8, "WEBP") || riffSize < 4 + CHUNK_HEADER_SIZE || riffSize > MAX_CHUNK_PAYLOAD) decodingError();
    const uint64_t riffEnd = 8 + riffSize;
    if (streamSize < riffEnd) decodingError();
    const uint8_t* first = header.data() + RIFF_HEADER_SIZE;

    uint64_t imageOffset = RIFF_HEADER_SIZE;
    bool extended = false;
    uint64_t alphaOffset = 0, alphaSize = 0;
    std::array<uint8_t, CHUNK_HEADER_SIZE> chunk{};
    if (hasTag(first, "VP8X")) {
        if (littleEndian32(first + 4) != VP8X_PAYLOAD_SIZE) decodingError();
        extended = true;
        // Optional chunks up to the first image chunk; the last ALPH among them is the alpha.
        for (uint64_t offset = RIFF_HEADER_SIZE + CHUNK_HEADER_SIZE + VP8X_PAYLOAD_SIZE;;) {
            if (offset + CHUNK_HEADER_SIZE > riffEnd) decodingError();
            readAt(stream, offset, CHUNK_HEADER_SIZE, chunk.data());
            const uint64_t payload = littleEndian32(chunk.data() + 4);
            if (payload > MAX_CHUNK_PAYLOAD || offset + CHUNK_HEADER_SIZE + payload + (payload & 1) > riffEnd) decodingError();
            if (isImageTag(chunk.data())) {
                imageOffset = offset;
                break;
            }
            if (hasTag(chunk.data(), "ALPH")) {
                alphaOffset = offset;
                alphaSize = payload;
            }
            offset += CHUNK_HEADER_SIZE + payload + (payload & 1);
        }
    } else if (!isImageTag(first)) {
        // A bitstream right after the RIFF header, without a chunk of its own.
        image.bytes = readWhole(stream, riffEnd);
        return image;
    }

    readAt(stream, imageOffset, CHUNK_HEADER_SIZE, chunk.data());
    const uint64_t imageSize = littleEndian32(chunk.data() + 4);
    if (imageSize > riffSize - 4 - CHUNK_HEADER_SIZE || imageOffset + CHUNK_HEADER_SIZE + imageSize > riffEnd) decodingError();
    const bool lossy = hasTag(chunk.data(), "VP8 ");
    // The pad byte of an odd chunk goes with it where the container holds it.
    const uint64_t imagePad = (imageSize & 1) != 0 && imageOffset + CHUNK_HEADER_SIZE + imageSize < riffEnd ? 1 : 0;
    // Only a lossy image takes its alpha from ALPH.
    const uint64_t alphaDisk = lossy && alphaOffset != 0 ? CHUNK_HEADER_SIZE + alphaSize + (alphaSize & 1) : 0;

    std::vector<uint8_t>& bytes = image.bytes;
    bytes.reserve(RIFF_HEADER_SIZE + (extended ? CHUNK_HEADER_SIZE + VP8X_PAYLOAD_SIZE : 0) + alphaDisk + CHUNK_HEADER_SIZE +
                  imageSize + imagePad);
    bytes.insert(bytes.end(), header.begin(), header.begin() + RIFF_HEADER_SIZE);
    if (extended) bytes.insert(bytes.end(), first, first + CHUNK_HEADER_SIZE + VP8X_PAYLOAD_SIZE);
    if (alphaDisk != 0) {
        const std::size_t alpha = bytes.size();
        appendFrom(stream, alphaOffset, alphaDisk, bytes);
        // Filtering method: bits 2-3 of the ALPH header byte.
        image.filteredAlpha = alphaSize > 0 && ((bytes[alpha + CHUNK_HEADER_SIZE] >> 2) & 3) != 0;
    }
    appendFrom(stream, imageOffset, CHUNK_HEADER_SIZE + imageSize + imagePad, bytes);
    putLittleEndian32(bytes.data() + 4, bytes.size() - 8);
    stream.seek(0, dravel::SeekOrigin::BEGIN);
    return image;
}
