// The image view of a WebP file, stream or random-access storage.
#pragma once

#include "AbstractExtractor.h"
#include "WebPChunkScan.h"

#include <dravel/Enums.h>
#include <dravel/Region.h>
#include <dravel/Stream.h>
#include <dravel/Vector.h>
#include <sorvex/OptionMap.h>

#include <webp/decode.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Reads a WebP image whole or by region, as RGB or RGBA bytes. Every read starts from the
// first byte of the source, which must therefore offer READ and SEEK. The first partial read
// decodes only the region; a further partial read decodes the whole image once and keeps it,
// so that reading in bands or element by element costs about one decode in all.
class WebPExtractor : public AbstractExtractor {
public:
    // The format name and the options are not used.
    WebPExtractor(const std::string& path, const std::string& format, const sorvex::OptionMap& options);
    WebPExtractor(std::shared_ptr<dravel::StreamAccess> stream, const std::string& format, const sorvex::OptionMap& options);
    WebPExtractor(std::shared_ptr<dravel::RandomAccess> storage, const std::string& format, const sorvex::OptionMap& options);
    ~WebPExtractor() override;

    void read(const dravel::VectorXu64& index, void* destination) override;
    // dravel::InvalidArgument "Required region out of image bounds" for a region not inside
    // the image; dravel::Error "Error occured during WEBP decoding" for a truncated, corrupt
    // or animated stream (the destination may then hold part of the region).
    void readRegion(const dravel::RegionXu64& region, void* destination) override;

private:
    WebPExtractor(std::shared_ptr<dravel::StreamAccess> stream, dravel::ViewDataOrigin origin);

    // Feature probe: shape, type and properties from the start of the stream.
    void common();
    // Presence of the ICC profile, EXIF and XMP chunks.
    void extractMetadata();

    std::size_t elementSize() const;
    // One decode of `data`, cropped to `crop` unless it is the whole image, into the decoder's
    // own memory or, when `destination` is given, into it (stride `crop` width).
    void decode(const WebPImageData& data, const dravel::RegionXu64& crop, WebPDecoderConfig& config, uint8_t* destination,
                std::size_t destinationSize) const;
    void decodeRegion(const WebPImageData& data, const dravel::RegionXu64& region, uint8_t* destination) const;
    void decodeWholeImage(const WebPImageData& data);
    void copyFromImage(const dravel::RegionXu64& region, uint8_t* destination) const;

    std::shared_ptr<dravel::StreamAccess> m_stream;
    WEBP_CSP_MODE m_outputMode = MODE_RGB;
    // The decoded image, kept once the view has been read in part more than once.
    std::unique_ptr<uint8_t[]> m_image;
    bool m_partiallyRead = false;
};
