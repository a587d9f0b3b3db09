// TIFF writer benchmark, run by hand:
//  1. an 8192 x 8192 RGB 8-bit in-memory view written as LZW in 256 x 256 tiles and in strips,
//     against plain libtiff loops writing the same blocks from one buffer, with the ratios and the
//     writer's peak extra memory;
//  2. stripped TIFF files read by our reader and written in 64 x 64 LZW tiles, against
//     `tiffcp -t -w 64 -l 64` on the same file, side by side, medians of several runs: the
//     corpus' lzw-single-strip.tiff (skipped with a message where the corpus is absent) and an
//     8192 x 8192 RGB LZW file in 8-row strips made here.
// Usage: tiff_writer_bench [work directory [corpus directory]]
//   (defaults: the system temporary directory, and ../shared/corpus from the working directory)

#include "ProcessStatus.h"
#include "TiffExtactorPlugin.h"
#include "TiffWriter.h"

#include <dravel/Factories.h>
#include <dravel/Properties.h>
#include <sorvex/OptionMap.h>

#include <fmt/format.h>
#include <tiffio.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr uint32_t SIDE = 8192;
constexpr uint32_t TILE = 256;
constexpr uint32_t SAMPLES = 3;
// The writer's rows per strip for this width: about 8 MiB of source data a strip.
constexpr uint32_t ROWS_PER_STRIP = 8388607 / (SIDE * SAMPLES) + 1;

double seconds(const std::function<void()>& action)
{
    const auto start = std::chrono::steady_clock::now();
    action();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A photograph-like image: smooth gradients with some texture, so that LZW has work to do.
std::shared_ptr<dravel::ImageView> sourceImage()
{
    const dravel::VectorXu64 shape{SIDE, SIDE};
    auto image = dravel::ImageViewFactory::allocate(shape, dravel::DataTypeId::VEC3_UINT8);
    auto* pixels = static_cast<uint8_t*>(image->buffer());
    uint32_t noise = 12345;
    for (uint64_t y = 0; y < SIDE; ++y)
        for (uint64_t x = 0; x < SIDE; ++x) {
            noise = noise * 1103515245u + 12345u;
            uint8_t* pixel = pixels + (y * SIDE + x) * SAMPLES;
            pixel[0] = static_cast<uint8_t>((x >> 5) + ((noise >> 16) & 3));
            pixel[1] = static_cast<uint8_t>((y >> 5) + ((noise >> 20) & 3));
            pixel[2] = static_cast<uint8_t>(((x + y) >> 6) + ((noise >> 24) & 3));
        }
    dravel::ImageInfoProperty info(dravel::DataTypeId::VEC3_UINT8);
    info.setInterpretation(dravel::ImageInterpretation::RGB);
    return dravel::ImageViewFactory::fromImageView(
        image, dravel::ImageProperties::fromProperties(dravel::SpatialCalibrationProperty(), info), nullptr);
}

// The fields the writer sets for such a frame.
TIFF* openPlain(const std::string& path)
{
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, SIDE);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, SIDE);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, SAMPLES);
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_NONE);
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, 1.0);
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, 1.0);
    return tif;
}

void plainTiles(const std::string& path, const uint8_t* pixels)
{
    TIFF* tif = openPlain(path);
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, TILE);
    TIFFSetField(tif, TIFFTAG_TILELENGTH, TILE);
    std::vector<uint8_t> tile(size_t(TILE) * TILE * SAMPLES);
    for (uint32_t y = 0; y < SIDE; y += TILE)
        for (uint32_t x = 0; x < SIDE; x += TILE) {
            for (uint32_t r = 0; r < TILE; ++r)
                std::memcpy(tile.data() + size_t(r) * TILE * SAMPLES, pixels + (size_t(y + r) * SIDE + x) * SAMPLES,
                            size_t(TILE) * SAMPLES);
            TIFFWriteEncodedTile(tif, TIFFComputeTile(tif, x, y, 0, 0), tile.data(), tmsize_t(tile.size()));
        }
    TIFFClose(tif);
}

void plainStrips(const std::string& path, const uint8_t* pixels)
{
    TIFF* tif = openPlain(path);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, ROWS_PER_STRIP);
    const size_t rowBytes = size_t(SIDE) * SAMPLES;
    for (uint32_t strip = 0, y = 0; y < SIDE; ++strip, y += ROWS_PER_STRIP) {
        const uint32_t rows = std::min(ROWS_PER_STRIP, SIDE - y);
        TIFFWriteEncodedStrip(tif, strip, const_cast<uint8_t*>(pixels) + y * rowBytes, tmsize_t(rows * rowBytes));
    }
    TIFFClose(tif);
}

void ours(const std::shared_ptr<dravel::ImageView>& image, const std::string& path, bool tiles)
{
    sorvex::OptionMap options;
    options.setString("compression", "lzw");
    if (tiles)
        options.setIntArray("tileSize", {TILE, TILE});
    TiffWriter(image, path, "TIFF", options).writeAll();
}

void compare(const char* label, const std::shared_ptr<dravel::ImageView>& image, const std::string& path, bool tiles)
{
    // A relabelled view need not expose its buffer: the plain loops read one copy of the pixels.
    std::vector<uint8_t> copy(size_t(SIDE) * SIDE * SAMPLES);
    image->readRegion(dravel::RegionXu64::createFullRegion(image->shape()), copy.data());
    const uint8_t* pixels = copy.data();
    double best = 1e9;
    double bestPlain = 1e9;
    long peakExtra = 0;
    for (int run = 0; run < 3; ++run) {
        bestPlain = std::min(bestPlain, seconds([&] { tiles ? plainTiles(path, pixels) : plainStrips(path, pixels); }));
        // Resets the peak resident size so that the peak below belongs to the writer.
        std::ofstream("/proc/self/clear_refs") << "5";
        const long before = statusKiB("VmRSS:");
        best = std::min(best, seconds([&] { ours(image, path, tiles); }));
        peakExtra = std::max(peakExtra, statusKiB("VmHWM:") - before);
    }
    const long block = tiles ? long(TILE) * TILE * SAMPLES / 1024 : long(ROWS_PER_STRIP) * SIDE * SAMPLES / 1024;
    fmt::print("{:<28} writer {:7.3f} s   libtiff loop {:7.3f} s   ratio {:.3f} (target <= 1.10)   "
               "peak extra memory {} KiB (one {}: {} KiB)\n",
               label, best, bestPlain, best / bestPlain, peakExtra, tiles ? "tile" : "strip", block);
}

// Tiling a stripped source: runs of each way, in turns.
constexpr int TILING_RUNS = 5;
constexpr uint32_t TILING_TILE = 64;

// The source of part 2: the image of part 1 in LZW strips of 8 rows.
void writeStripped(const std::string& path, const std::shared_ptr<dravel::ImageView>& image)
{
    std::vector<uint8_t> pixels(size_t(SIDE) * SIDE * SAMPLES);
    image->readRegion(dravel::RegionXu64::createFullRegion(image->shape()), pixels.data());
    TIFF* tif = openPlain(path);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 8u);
    const size_t rowBytes = size_t(SIDE) * SAMPLES;
    for (uint32_t strip = 0, y = 0; y < SIDE; ++strip, y += 8)
        TIFFWriteEncodedStrip(tif, strip, pixels.data() + y * rowBytes, tmsize_t(8 * rowBytes));
    TIFFClose(tif);
}

void convertToTiles(const std::string& source, const std::string& target)
{
    static TiffExtactorPlugin plugin;
    plugin.initLog(dravel::LogLevel::LOG_ERR);
    sorvex::OptionMap options;
    options.setString("compression", "lzw");
    options.setIntArray("tileSize", {TILING_TILE, TILING_TILE});
    TiffWriter(plugin.open(source, "TIFF", sorvex::OptionMap()), target, "TIFF", options).writeAll();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void compareTiling(const char* label, const std::string& source, const std::string& target)
{
    const std::string tiffcp = fmt::format("tiffcp -t -w {0} -l {0} '{1}' '{2}'", TILING_TILE, source, target);
    std::vector<double> ours;
    std::vector<double> theirs;
    for (int run = 0; run < TILING_RUNS; ++run) {
        theirs.push_back(seconds([&] {
            if (std::system(tiffcp.c_str()) != 0) throw std::runtime_error("tiffcp failed: " + tiffcp);
        }));
        ours.push_back(seconds([&] { convertToTiles(source, target); }));
    }
    fmt::print("{:<44} reader + writer {:7.3f} s   tiffcp -t {:7.3f} s   ratio {:.2f} (target <= 2.00), "
               "medians of {} runs\n",
               label, median(ours), median(theirs), median(ours) / median(theirs), TILING_RUNS);
}

} // namespace

int main(int argc, char** argv)
{
    const std::filesystem::path dir = argc > 1 ? std::filesystem::path(argv[1]) : std::filesystem::temp_directory_path();
    const std::filesystem::path corpus = argc > 2 ? std::filesystem::path(argv[2]) : std::filesystem::path("../shared/corpus");
    const std::string path = (dir / "sorvex-writer-bench.tif").string();
    const auto image = sourceImage();
    compare("8192 x 8192 RGB LZW tiles", image, path, true);
    compare("8192 x 8192 RGB LZW strips", image, path, false);

    const std::string tiled = (dir / "sorvex-writer-bench-tiled.tif").string();
    const std::filesystem::path singleStrip = corpus / "libtiff/images/lzw-single-strip.tiff";
    if (std::filesystem::exists(singleStrip))
        compareTiling("lzw-single-strip.tiff to 64 x 64 tiles", singleStrip.string(), tiled);
    else
        fmt::print("lzw-single-strip.tiff to 64 x 64 tiles: skipped, corpus file not found at {}\n", singleStrip.string());
    writeStripped(path, image);
    compareTiling("8192 x 8192 RGB LZW 8-row strips to 64 x 64 tiles", path, tiled);
    std::filesystem::remove(tiled);
    std::filesystem::remove(path);
    return 0;
}
