// Which metadata chunks a WebP file carries, found from its chunk headers.
#pragma once

#include <dravel/Stream.h>

#include <memory>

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
