// OME-TIFF window benchmark, run by hand: resident memory while windows are read plane after plane
// through a data set of one file per plane.
//  make: writes the data set into the work directory: PLANES files, each one 4096 x 4096 uint16
//        plane in 16-row Deflate strips, the OME-XML of every file naming all of them by UUID;
//  read: opens plane0.ome.tif through the plug-in's selector and reads a 1024 x 1024 window at
//        (1536, 1536) from each plane in turn through the data set's view, checking its samples,
//        and prints the resident memory every 10 planes and its peak.
// Usage: tiff_ome_window_bench make|read <work directory> [planes, default 40]
// The exit status is 1 when a window has wrong samples.

#include "PluginLogger.h"
#include "ProcessStatus.h"
#include "TiffSelector.h"

#include <dravel/Error.h>
#include <dravel/Extensions.h>
#include <dravel/View.h>
#include <sorvex/OptionMap.h>

#include <fmt/format.h>
#include <tiffio.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr uint32_t SIDE = 4096;
constexpr uint32_t ROWS_PER_STRIP = 16;
constexpr uint64_t WINDOW_ORIGIN = 1536;
constexpr uint64_t WINDOW_SIDE = 1024;

uint16_t sampleAt(uint32_t x, uint32_t y, uint32_t z)
{
    // A smooth ramp with some low-order noise: Deflate compresses it, but not to nothing.
    const uint32_t noise = (x * 2654435761u ^ y * 40503u ^ z * 97u) >> 28;
    return static_cast<uint16_t>(x + 3 * y + 1000 * z + noise);
}

std::string uuidOf(int plane)
{
    return fmt::format("urn:uuid:6c1b0b5e-0000-4000-8000-{:012d}", plane);
}

std::string document(int plane, int planes)
{
    std::string tiffData;
    for (int z = 0; z < planes; ++z)
        tiffData += fmt::format(
            "<TiffData IFD=\"0\" FirstZ=\"{0}\" PlaneCount=\"1\"><UUID FileName=\"plane{0}.ome.tif\">{1}</UUID></TiffData>",
            z, uuidOf(z));
    return fmt::format("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<OME xmlns=\"http://www.openmicroscopy.org/Schemas/OME/2016-06\" UUID=\"{0}\">\n"
                       "  <Image ID=\"Image:0\"><Pixels ID=\"Pixels:0\" DimensionOrder=\"XYZCT\" Type=\"uint16\" "
                       "SizeX=\"{1}\" SizeY=\"{1}\" SizeZ=\"{2}\" SizeC=\"1\" SizeT=\"1\">{3}</Pixels></Image>\n</OME>\n",
                       uuidOf(plane), SIDE, planes, tiffData);
}

void writePlane(const std::filesystem::path& path, int plane, int planes)
{
    TIFF* tif = TIFFOpen(path.string().c_str(), "w");
    if (!tif) throw std::runtime_error("cannot write " + path.string());
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, SIDE);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, SIDE);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(tif, TIFFTAG_ZIPQUALITY, 1);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, ROWS_PER_STRIP);
    TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, document(plane, planes).c_str());
    std::vector<uint16_t> strip(size_t(SIDE) * ROWS_PER_STRIP);
    for (uint32_t s = 0; s < SIDE / ROWS_PER_STRIP; ++s) {
        for (uint32_t r = 0; r < ROWS_PER_STRIP; ++r)
            for (uint32_t x = 0; x < SIDE; ++x)
                strip[size_t(r) * SIDE + x] = sampleAt(x, s * ROWS_PER_STRIP + r, static_cast<uint32_t>(plane));
        if (TIFFWriteEncodedStrip(tif, s, strip.data(), static_cast<tmsize_t>(strip.size() * 2)) < 0)
            throw std::runtime_error("cannot write " + path.string());
    }
    TIFFClose(tif);
}

int readWindows(const std::filesystem::path& dir, int planes)
{
    PluginLogger::init(dravel::LogLevel::LOG_WARNING);
    fmt::print("start: resident {:.1f} MiB\n", statusKiB("VmRSS:") / 1024.0);
    const auto start = std::chrono::steady_clock::now();
    auto view = dravel::ImageViewProvider::toImage(TiffSelector::select((dir / "plane0.ome.tif").string(), "TIFF", sorvex::OptionMap()));
    if (!view || view->shape() != dravel::VectorXu64{SIDE, SIDE, uint64_t(planes)})
        throw std::runtime_error("the data set is not one image of " + std::to_string(planes) + " planes");
    std::vector<uint16_t> window(WINDOW_SIDE * WINDOW_SIDE);
    uint64_t wrong = 0;
    for (int z = 0; z < planes; ++z) {
        view->readRegion(dravel::RegionXu64({WINDOW_ORIGIN, WINDOW_ORIGIN, uint64_t(z)}, {WINDOW_SIDE, WINDOW_SIDE, 1}),
                         window.data());
        for (uint64_t y = 0; y < WINDOW_SIDE; ++y)
            for (uint64_t x = 0; x < WINDOW_SIDE; ++x)
                if (window[y * WINDOW_SIDE + x] != sampleAt(uint32_t(WINDOW_ORIGIN + x), uint32_t(WINDOW_ORIGIN + y), uint32_t(z)))
                    ++wrong;
        if ((z + 1) % 10 == 0 || z + 1 == planes)
            fmt::print("after {:3} planes: resident {:.1f} MiB\n", z + 1, statusKiB("VmRSS:") / 1024.0);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    fmt::print("peak resident {:.1f} MiB, {:.2f} s, wrong samples: {}\n", statusKiB("VmHWM:") / 1024.0, seconds, wrong);
    return wrong == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string usage = "usage: tiff_ome_window_bench make|read <work directory> [planes]\n";
    if (argc < 3) {
        fmt::print(stderr, "{}", usage);
        return 2;
    }
    const std::string mode = argv[1];
    const std::filesystem::path dir = argv[2];
    const int planes = argc > 3 ? std::stoi(argv[3]) : 40;
    try {
        if (mode == "make") {
            std::filesystem::create_directories(dir);
            for (int z = 0; z < planes; ++z) writePlane(dir / fmt::format("plane{}.ome.tif", z), z, planes);
            return 0;
        }
        if (mode == "read") return readWindows(dir, planes);
    } catch (const std::exception& error) {
        fmt::print(stderr, "failed: {}\n", error.what());
        return 1;
    }
    fmt::print(stderr, "{}", usage);
    return 2;
}
