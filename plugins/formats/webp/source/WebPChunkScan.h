// The chunks of a WebP file: which metadata it carries, and the bytes its image needs.
#pragma once

#include <dravel/Stream.h>

#include <cstdint>
#include <vector>

struct WebPMetadataChunks {
    bool iccp = false;
    bool exif = false;
    bool xmp = false;
};

// Reads the RIFF and VP8X headers from the start of `stream`, then, for each chunk that the
// VP8X flags announce, seeks from chunk header to chunk header to find it: the payloads are
// never read. A stream that is not a RIFF/WebP container has no chunks; a truncated one has
// those found before its end. dravel::Error "Error during parsing" when a chunk header
// contradicts the container (a VP8X chunk too short, a chunk running past the RIFF size).
WebPMetadataChunks scanMetadataChunks(dravel::StreamAccess& stream);

// What a decode of the still image needs: the RIFF header, VP8X, ALPH and the VP8/VP8L chunk,
// gathered into one RIFF with its size adjusted, so that chunks before or after the image
// (metadata of any size, unknown chunks) are never read.
struct WebPImageData {
    std::vector<uint8_t> bytes;
    // A lossy image whose alpha plane is coded with a prediction filter: each alpha row depends
    // on the rows above it.
    bool filteredAlpha = false;
};

// Reads the image's chunks from the start of `stream`, walking the chunk headers as the decoder
// would. A stream that is not a RIFF container (a bare bitstream) is taken whole.
// dravel::Error "Error occured during WEBP decoding" for a container the decoder refuses: a
// stream shorter than its RIFF size, a chunk running past it, no image chunk.
WebPImageData readImageData(dravel::StreamAccess& stream);
