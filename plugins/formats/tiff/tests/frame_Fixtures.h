// Fixtures of the frame tests: pattern images in any layout, expected bytes, frames on a TiffHandle.
#pragma once

#include "TiffTestFiles.h"

// Fixtures of the frame tests: TIFF files written through the shared fixture writer from a table
// of samples, and frames built directly on a TiffHandle under a stand-in parent view.

#include "PluginLogger.h"
#include "StandardTiffFrameExtractor.h"
#include "TiffBlockCache.h"
#include "TiffHandle.h"
#include "ViewOriginExtensionImpl.h"

#include <dravel/Error.h>
#include <dravel/View.h>

#include <tiffio.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace frame_test {

using TempDir = tiff_test_files::TempDir;
using tiff_test_files::errorOf;
using tiff_test_files::require;

// The samples of an image, chunky order: sample s of pixel (x, y) at (y * width + x) * spp + s.
// Floating-point samples hold their bit pattern.
struct Image {
    uint32_t width = 0;
    uint32_t length = 0;
    uint16_t samplesPerPixel = 1;
    std::vector<uint64_t> samples;

    uint64_t at(uint64_t x, uint64_t y, uint64_t s) const { return samples[(y * width + x) * samplesPerPixel + s]; }
};

// A deterministic image whose samples use every bit of `bits` (values wrap modulo 2^bits).
inline Image patternImage(uint32_t width, uint32_t length, uint16_t spp, int bits)
{
    Image image{width, length, spp, {}};
    const uint64_t mask = bits >= 64 ? ~uint64_t(0) : (uint64_t(1) << bits) - 1;
    for (uint64_t i = 0; i < uint64_t(width) * length * spp; ++i)
        image.samples.push_back((i * 0x9E3779B97F4A7C15ull + (i >> 3)) & mask);
    return image;
}

// How a directory is stored.
struct Layout {
    uint16_t bitsPerSample = 8;
    uint16_t sampleFormat = SAMPLEFORMAT_UINT;
    uint16_t photometric = PHOTOMETRIC_MINISBLACK;
    uint16_t planar = PLANARCONFIG_CONTIG;
    uint16_t compression = COMPRESSION_NONE;
    uint32_t rowsPerStrip = 0; // 0: one strip
    uint32_t tileWidth = 0;    // 0: strips
    uint32_t tileLength = 0;
    std::function<void(TIFF*)> extraTags; // set after the layout tags
    // Given to the codec instead of the image's samples (subsampled YCbCr units).
    std::vector<std::vector<uint8_t>> rawBlocks;
};

// Appends samples packed as libtiff stores them: whole-byte samples in the machine's order,
// others most significant bits first, each row starting on a byte.
inline void packRow(std::vector<uint8_t>& out, const std::vector<uint64_t>& values, int bits)
{
    if (bits % 8 == 0) {
        for (uint64_t v : values) {
            const size_t at = out.size();
            out.resize(at + bits / 8);
            std::memcpy(out.data() + at, &v, bits / 8);
        }
        return;
    }
    uint64_t accumulator = 0;
    int pending = 0;
    for (uint64_t v : values) {
        for (int b = bits - 1; b >= 0; --b) {
            accumulator = (accumulator << 1) | ((v >> b) & 1);
            if (++pending == 8) {
                out.push_back(static_cast<uint8_t>(accumulator));
                accumulator = 0;
                pending = 0;
            }
        }
    }
    if (pending != 0) out.push_back(static_cast<uint8_t>(accumulator << (8 - pending)));
}

// Samples of the box [x0, x0 + w) x [y0, y0 + h) (zero outside the image) for plane `plane`,
// or for every sample when plane is -1.
inline std::vector<uint8_t> packBlock(const Image& image, int bits, uint64_t x0, uint64_t y0, uint64_t w, uint64_t h,
                                      int plane)
{
    std::vector<uint8_t> out;
    for (uint64_t y = y0; y < y0 + h; ++y) {
        std::vector<uint64_t> row;
        for (uint64_t x = x0; x < x0 + w; ++x)
            for (uint16_t s = 0; s < image.samplesPerPixel; ++s)
                if (plane < 0 || plane == s)
                    row.push_back(x < image.width && y < image.length ? image.at(x, y, s) : 0);
        packRow(out, row, bits);
    }
    return out;
}

// The directory that stores `image` with `layout`.
inline tiff_test_files::Directory directoryOf(const Image& image, const Layout& layout)
{
    tiff_test_files::Directory d;
    d.width = image.width;
    d.length = image.length;
    d.samplesPerPixel = image.samplesPerPixel;
    d.bitsPerSample = layout.bitsPerSample;
    d.sampleFormat = layout.sampleFormat;
    d.photometric = layout.photometric;
    d.planarConfig = layout.planar;
    d.compression = layout.compression;
    d.rowsPerStrip = layout.rowsPerStrip;
    d.tileWidth = layout.tileWidth;
    d.tileLength = layout.tileLength;
    d.setTags = layout.extraTags;
    d.blocks = layout.rawBlocks;
    if (d.blocks.empty()) {
        if (layout.planar == PLANARCONFIG_SEPARATE)
            for (int p = 0; p < image.samplesPerPixel; ++p) {
                const auto plane = packBlock(image, layout.bitsPerSample, 0, 0, image.width, image.length, p);
                d.data.insert(d.data.end(), plane.begin(), plane.end());
            }
        else
            d.data = packBlock(image, layout.bitsPerSample, 0, 0, image.width, image.length, -1);
    }
    return d;
}

// A file of one directory per (image, layout) pair; `mode` "w", "wb" (big-endian), "w8" (BigTIFF).
inline std::string writeTiff(const std::string& path, const std::vector<std::pair<Image, Layout>>& directories,
                             const char* mode = "w")
{
    std::vector<tiff_test_files::Directory> written;
    for (const auto& [image, layout] : directories)
        written.push_back(directoryOf(image, layout));
    return tiff_test_files::writeTiff(path, written, mode);
}

inline std::string writeTiff(const std::string& path, const Image& image, const Layout& layout, const char* mode = "w")
{
    return writeTiff(path, {{image, layout}}, mode);
}

// The bytes a frame should return for `image`: each sample widened to whole bytes (1, 2, 4 or
// 8), sign-extended when `isSigned`.
inline std::vector<uint8_t> expectedBytes(const Image& image, int bits, bool isSigned)
{
    const int bytes = bits <= 8 ? 1 : bits <= 16 ? 2 : bits <= 32 ? 4 : 8;
    std::vector<uint8_t> out(image.samples.size() * bytes);
    for (size_t i = 0; i < image.samples.size(); ++i) {
        uint64_t v = image.samples[i];
        if (isSigned && bits < 64 && (v >> (bits - 1)) & 1) v |= ~uint64_t(0) << bits;
        std::memcpy(out.data() + i * bytes, &v, bytes);
    }
    return out;
}

// Stands for the multi-frame view: the parent whose origin record a frame takes.
class ParentView : public dravel::View {
public:
    std::shared_ptr<dravel::Extension> extension(std::size_t id) override
    {
        if (id == dravel::ViewOriginExtension::EXTENSION_ID) return m_origin;
        throw dravel::Error("Extension not found");
    }

private:
    std::shared_ptr<ViewOriginExtensionImpl> m_origin =
        std::make_shared<ViewOriginExtensionImpl>("TiffPlugin Extractor", dravel::ViewDataOrigin::DRIVE);
};

// Sets the bound of the process's block cache for one test, and puts the default back.
class CacheBound {
public:
    explicit CacheBound(uint64_t bytes) : m_previous(TiffBlockCache::shared().capacity())
    {
        TiffBlockCache::shared().setCapacity(bytes);
    }
    ~CacheBound() { TiffBlockCache::shared().setCapacity(m_previous); }
    CacheBound(const CacheBound&) = delete;
    CacheBound& operator=(const CacheBound&) = delete;

private:
    uint64_t m_previous;
};

inline void initLogger()
{
    PluginLogger::init(dravel::LogLevel::LOG_INFO);
}

struct OpenedFile {
    std::shared_ptr<TiffHandle> handle;
    std::shared_ptr<ParentView> parent = std::make_shared<ParentView>();

    std::shared_ptr<StandardTiffFrameExtractor> frame(uint64_t index = 0)
    {
        return std::make_shared<StandardTiffFrameExtractor>(handle, index, parent.get(), sorvex::OptionMap());
    }
};

inline OpenedFile openFile(const std::string& path)
{
    initLogger();
    return OpenedFile{std::make_shared<TiffHandle>(path, "r")};
}

inline std::vector<uint8_t> readRegion(dravel::ImageView& view, const dravel::RegionXu64& region)
{
    std::vector<uint8_t> out(region.elementCount() * view.dataType().byteCount(), 0xCD);
    view.readRegion(region, out.data());
    return out;
}

inline std::vector<uint8_t> readAll(dravel::ImageView& view)
{
    return readRegion(view, dravel::RegionXu64::createFullRegion(view.shape()));
}

// The bytes of the box `region` cut out of a full-frame buffer.
inline std::vector<uint8_t> crop(const std::vector<uint8_t>& full, uint64_t width, uint64_t elementBytes,
                                 const dravel::RegionXu64& region)
{
    std::vector<uint8_t> out;
    for (uint64_t y = region.origin()[1]; y < region.origin()[1] + region.size()[1]; ++y) {
        const auto* row = full.data() + (y * width + region.origin()[0]) * elementBytes;
        out.insert(out.end(), row, row + region.size()[0] * elementBytes);
    }
    return out;
}

} // namespace frame_test
