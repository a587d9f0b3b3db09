// Frame reader benchmark, run by hand:
//  1. full-frame reads of an 8192 x 8192 RGB LZW image, tiled 256 x 256 and in strips, against a
//     plain libtiff loop decoding the same blocks into one buffer, in one run, with the ratio;
//  2. a 256 x 256 window of a 16384 x 16384 tiled image: blocks read and peak extra memory;
//  3. a 256 x 256 window at the top of a 20000 x 20000 RGB image stored in one Deflate strip
//     (1.2 GB decoded, read row by row): peak extra memory, which must stay under 64 MiB.
// Usage: tiff_frame_bench [work directory] [big-strip]   (default: the system temporary directory;
// "big-strip" runs part 3 alone). The exit status is 1 when a check fails.

#include "ProcessStatus.h"
#include "StandardTiffFrameExtractor.h"
#include "TiffHandle.h"
#include "ViewOriginExtensionImpl.h"

#include <dravel/Error.h>
#include <dravel/Factories.h>
#include <dravel/Stream.h>

#include <fmt/format.h>
#include <tiffio.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

class ParentView : public dravel::View {
public:
    std::shared_ptr<dravel::Extension> extension(std::size_t id) override
    {
        if (id == dravel::ViewOriginExtension::EXTENSION_ID) return m_origin;
        throw dravel::Error("Extension not found");
    }

private:
    std::shared_ptr<ViewOriginExtensionImpl> m_origin =
        std::make_shared<ViewOriginExtensionImpl>("bench", dravel::ViewDataOrigin::DRIVE);
};

// Counts the reads that reach the file, to see which blocks a region read fetches.
class CountingStream : public dravel::StreamAccess {
public:
    explicit CountingStream(std::shared_ptr<dravel::StreamAccess> inner) : m_inner(std::move(inner)) {}
    std::shared_ptr<dravel::DataStorage> storage() const override { return m_inner->storage(); }
    dravel::StreamAccessCapabilitySet capabilities() const override { return m_inner->capabilities(); }
    bool isEof() const override { return m_inner->isEof(); }
    uint64_t read(uint64_t count, void* destination) override
    {
        ++m_reads;
        return m_inner->read(count, destination);
    }
    uint64_t write(uint64_t count, const void* source) override { return m_inner->write(count, source); }
    uint64_t tell() const override { return m_inner->tell(); }
    uint64_t seek(int64_t offset, dravel::SeekOrigin origin) override { return m_inner->seek(offset, origin); }
    const void* buffer() const override { return nullptr; }
    uint64_t bufferSize() const override { return 0; }
    uint64_t reads() const { return m_reads; }

private:
    std::shared_ptr<dravel::StreamAccess> m_inner;
    uint64_t m_reads = 0;
};

// A BigTIFF file with one square 8-bit directory in the making.
TIFF* createImage(const std::string& path, uint32_t size, uint16_t samples, uint16_t compression)
{
    TIFF* tif = TIFFOpen(path.c_str(), "w8");
    if (tif == nullptr) throw std::runtime_error("cannot write " + path);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, size);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, size);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, samples == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
    return tif;
}

void writeImage(const std::string& path, uint32_t size, uint16_t samples, uint32_t tile)
{
    TIFF* tif = createImage(path, size, samples, COMPRESSION_LZW);
    // Smooth content with noise in the low bits: compresses like a photograph, not like a blank.
    uint32_t state = 12345;
    auto pixelRow = [&](uint32_t y, uint32_t x0, uint32_t width, uint8_t* out) {
        for (uint32_t x = x0; x < x0 + width; ++x)
            for (uint16_t s = 0; s < samples; ++s) {
                state ^= state << 13;
                state ^= state >> 17;
                state ^= state << 5;
                *out++ = static_cast<uint8_t>(((x + y) / 64 + s * 40 + (state & 7)) & 0xFF);
            }
    };
    if (tile != 0) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, tile);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, tile);
        std::vector<uint8_t> block(size_t(tile) * tile * samples);
        for (uint32_t y = 0; y < size; y += tile)
            for (uint32_t x = 0; x < size; x += tile) {
                for (uint32_t r = 0; r < tile; ++r) pixelRow(y + r, x, tile, block.data() + size_t(r) * tile * samples);
                TIFFWriteEncodedTile(tif, TIFFComputeTile(tif, x, y, 0, 0), block.data(), static_cast<tmsize_t>(block.size()));
            }
    } else {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
        std::vector<uint8_t> row(size_t(size) * samples);
        for (uint32_t y = 0; y < size; ++y) {
            pixelRow(y, 0, size, row.data());
            TIFFWriteScanline(tif, row.data(), y, 0);
        }
    }
    TIFFWriteDirectory(tif);
    TIFFClose(tif);
}

double seconds(const std::function<void()>& action)
{
    const auto start = std::chrono::steady_clock::now();
    action();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Decodes every block of the file into one buffer, as a caller of libtiff alone would.
void plainLibtiffRead(const std::string& path, std::vector<uint8_t>& buffer)
{
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    const bool tiled = TIFFIsTiled(tif);
    const uint32_t blocks = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    const tmsize_t blockSize = tiled ? TIFFTileSize(tif) : TIFFStripSize(tif);
    buffer.resize(size_t(blocks) * static_cast<size_t>(blockSize));
    for (uint32_t b = 0; b < blocks; ++b) {
        uint8_t* at = buffer.data() + size_t(b) * static_cast<size_t>(blockSize);
        if (tiled) TIFFReadEncodedTile(tif, b, at, blockSize);
        else TIFFReadEncodedStrip(tif, b, at, blockSize);
    }
    TIFFClose(tif);
}

void frameRead(const std::string& path, std::vector<uint8_t>& buffer)
{
    auto handle = std::make_shared<TiffHandle>(path, "r");
    ParentView parent;
    StandardTiffFrameExtractor frame(handle, 0, &parent, sorvex::OptionMap());
    buffer.resize(frame.shape()[0] * frame.shape()[1] * frame.dataType().byteCount());
    frame.readRegion(dravel::RegionXu64::createFullRegion(frame.shape()), buffer.data());
}

void compareFullReads(const std::string& label, const std::string& path)
{
    std::vector<uint8_t> ours;
    std::vector<uint8_t> plain;
    frameRead(path, ours); // warms the page cache and both allocations
    plainLibtiffRead(path, plain);
    double best = 1e9;
    double bestPlain = 1e9;
    for (int run = 0; run < 3; ++run) {
        best = std::min(best, seconds([&] { frameRead(path, ours); }));
        bestPlain = std::min(bestPlain, seconds([&] { plainLibtiffRead(path, plain); }));
    }
    fmt::print("{:<26} frame {:7.3f} s   libtiff loop {:7.3f} s   ratio {:.3f} (target <= 1.15)\n", label, best,
               bestPlain, best / bestPlain);
}

void windowRead(const std::string& path)
{
    auto stream = std::make_shared<CountingStream>(dravel::StreamAccessFactory::openFileRead(path));
    auto handle = std::make_shared<TiffHandle>(stream, "r");
    ParentView parent;
    StandardTiffFrameExtractor frame(handle, 0, &parent, sorvex::OptionMap());
    std::vector<uint8_t> window(256 * 256 * frame.dataType().byteCount());
    // Resets the peak resident size so that the peak below belongs to the window read.
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = statusKiB("VmRSS:");
    const uint64_t readsBefore = stream->reads();
    const dravel::RegionXu64 region({8000, 8000}, {256, 256});
    const double time = seconds([&] { frame.readRegion(region, window.data()); });
    const long peak = statusKiB("VmHWM:");
    fmt::print("window 256 x 256 at (8000, 8000) of {} x {} in 256 x 256 tiles: {:.4f} s, {} stream reads "
               "(tiles met: 4), peak extra memory {} KiB (one tile: {} KiB)\n",
               frame.shape()[0], frame.shape()[1], time, stream->reads() - readsBefore, peak - before,
               256 * 256 * frame.dataType().byteCount() / 1024);
}

uint8_t stripSample(uint32_t x, uint32_t y, uint32_t sample)
{
    return static_cast<uint8_t>(x / 16 + y * 3 + sample * 85);
}

// An RGB image of `size` x `size` in one Deflate strip, written row by row.
void writeOneStripImage(const std::string& path, uint32_t size)
{
    TIFF* tif = createImage(path, size, 3, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(tif, TIFFTAG_ZIPQUALITY, 1);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, size);
    std::vector<uint8_t> row(size_t(size) * 3);
    for (uint32_t y = 0; y < size; ++y) {
        for (uint32_t x = 0; x < size; ++x)
            for (uint32_t s = 0; s < 3; ++s) row[size_t(x) * 3 + s] = stripSample(x, y, s);
        if (TIFFWriteScanline(tif, row.data(), y, 0) != 1) throw std::runtime_error("cannot write row " + std::to_string(y));
    }
    TIFFWriteDirectory(tif);
    TIFFClose(tif);
}

// Reads the 256 x 256 window at the top left, by path and over a stream; false when the pixels
// are wrong or the peak extra memory reaches 64 MiB.
bool oneStripWindowRead(const std::string& path)
{
    bool ok = true;
    for (const bool overStream : {false, true}) {
        auto handle = overStream ? std::make_shared<TiffHandle>(dravel::StreamAccessFactory::openFileRead(path), "r")
                                 : std::make_shared<TiffHandle>(path, "r");
        ParentView parent;
        StandardTiffFrameExtractor frame(handle, 0, &parent, sorvex::OptionMap());
        std::vector<uint8_t> window(256 * 256 * 3);
        std::ofstream("/proc/self/clear_refs") << "5";
        const long before = statusKiB("VmRSS:");
        const double time = seconds([&] { frame.readRegion(dravel::RegionXu64({0, 0}, {256, 256}), window.data()); });
        const long extra = statusKiB("VmHWM:") - before;
        bool right = true;
        for (uint32_t y = 0; y < 256; ++y)
            for (uint32_t x = 0; x < 256; ++x)
                for (uint32_t s = 0; s < 3; ++s) right = right && window[(size_t(y) * 256 + x) * 3 + s] == stripSample(x, y, s);
        const bool small = extra < 64 * 1024;
        fmt::print("window 256 x 256 at the top of {} x {} RGB in one Deflate strip, {}: {:.4f} s, pixels {}, peak "
                   "extra memory {} KiB (limit 65536 KiB): {}\n",
                   frame.shape()[0], frame.shape()[1], overStream ? "over a stream" : "by path", time,
                   right ? "right" : "WRONG", extra, small ? "ok" : "TOO MUCH");
        ok = ok && right && small;
    }
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    const std::filesystem::path dir = argc > 1 ? std::filesystem::path(argv[1]) : std::filesystem::temp_directory_path();
    const std::string tiled = (dir / "sorvex-bench-tiled.tif").string();
    const std::string stripped = (dir / "sorvex-bench-strips.tif").string();
    const std::string huge = (dir / "sorvex-bench-huge.tif").string();
    const std::string oneStrip = (dir / "sorvex-bench-one-strip.tif").string();
    const bool bigStripOnly = argc > 2 && std::string(argv[2]) == "big-strip";
    fmt::print("writing the benchmark images in {}\n", dir.string());
    bool ok = true;
    try {
        writeOneStripImage(oneStrip, 20000);
        ok = oneStripWindowRead(oneStrip);
    } catch (const std::exception& error) {
        fmt::print(stderr, "benchmark failed: {}\n", error.what());
        ok = false;
    }
    std::filesystem::remove(oneStrip);
    if (bigStripOnly) return ok ? 0 : 1;
    writeImage(tiled, 8192, 3, 256);
    writeImage(stripped, 8192, 3, 0);
    writeImage(huge, 16384, 1, 256);
    try {
        compareFullReads("8192 x 8192 RGB LZW tiles", tiled);
        compareFullReads("8192 x 8192 RGB LZW strips", stripped);
        windowRead(huge);
    } catch (const std::exception& error) {
        fmt::print(stderr, "benchmark failed: {}\n", error.what());
        return 1;
    }
    for (const auto& path : {tiled, stripped, huge}) std::filesystem::remove(path);
    return ok ? 0 : 1;
}
