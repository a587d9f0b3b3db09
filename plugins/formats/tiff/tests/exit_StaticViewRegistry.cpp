// A host that keeps its views in a static registry made before its first read: the exit releases them last.
//
// Statics go in the reverse order of their making: the plug-in's own statics, made at the first
// read, go before the registry, whose views are released afterwards. The process must end with 0.

#include <sorvex/OptionMap.h>
#include <sorvex/PluginLibrary.h>

#include <dravel/Region.h>
#include <dravel/View.h>

#include <tiffio.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

constexpr uint32_t SIDE = 64;
constexpr uint32_t ROWS_PER_STRIP = 8;

uint8_t sampleAt(uint32_t x, uint32_t y)
{
    return static_cast<uint8_t>(x * 3 + y * 5);
}

// The host's registry: the plug-in library and the views it opened, released in that order's reverse.
struct ViewRegistry {
    std::unique_ptr<sorvex::PluginLibrary> library;
    std::vector<std::shared_ptr<dravel::View>> views;

    ~ViewRegistry()
    {
        views.clear();
        library.reset();
    }
};

ViewRegistry& registry()
{
    static ViewRegistry views;
    return views;
}

void writeFile(const std::string& path)
{
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif) throw std::runtime_error("cannot write " + path);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, SIDE);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, SIDE);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, ROWS_PER_STRIP);
    std::vector<uint8_t> strip(SIDE * ROWS_PER_STRIP);
    for (uint32_t s = 0; s < SIDE / ROWS_PER_STRIP; ++s) {
        for (uint32_t y = 0; y < ROWS_PER_STRIP; ++y)
            for (uint32_t x = 0; x < SIDE; ++x) strip[y * SIDE + x] = sampleAt(x, s * ROWS_PER_STRIP + y);
        TIFFWriteEncodedStrip(tif, s, strip.data(), static_cast<tmsize_t>(strip.size()));
    }
    TIFFClose(tif);
}

} // namespace

int main()
{
    try {
        registry().library = std::make_unique<sorvex::PluginLibrary>(SORVEX_TIFF_PLUGIN_PATH);
        registry().library->extractor()->initLog(dravel::LogLevel::LOG_INFO);

        const std::string path =
            (std::filesystem::temp_directory_path() / ("sorvex-exit-" + std::to_string(::getpid()) + ".tif")).string();
        writeFile(path);
        registry().views.push_back(registry().library->extractor()->open(path, "TIFF", sorvex::OptionMap()));
        std::filesystem::remove(path);

        // A window across strips, so that blocks stay kept until the exit.
        auto image = dravel::ImageViewProvider::toImage(registry().views.back());
        if (!image) throw std::runtime_error("not an image view");
        const dravel::RegionXu64 window({5, 3}, {20, 12});
        std::vector<uint8_t> pixels(20 * 12);
        image->readRegion(window, pixels.data());
        for (uint32_t y = 0; y < 12; ++y)
            for (uint32_t x = 0; x < 20; ++x)
                if (pixels[y * 20 + x] != sampleAt(x + 5, y + 3)) {
                    std::cerr << "wrong sample at " << x + 5 << "," << y + 3 << "\n";
                    return 1;
                }
    } catch (const std::exception& error) {
        std::cerr << error.what() << "\n";
        return 1;
    }
    return 0;
}
