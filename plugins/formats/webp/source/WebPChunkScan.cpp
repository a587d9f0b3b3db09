// Which metadata chunks a WebP file carries, found from its chunk headers.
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
