#pragma once

// Fixture TIFF files for the tests, written with libtiff into a temporary directory.

#include <tiffio.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace tiff_test_files {

// A directory removed with everything in it when the test ends.
class TempDir {
public:
    TempDir()
    {
        static std::atomic<int> counter{0};
        m_path = std::filesystem::temp_directory_path() /
                 ("sorvex-tiff-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        std::filesystem::create_directories(m_path);
    }
    ~TempDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string file(const std::string& name) const { return (m_path / name).string(); }
    const std::filesystem::path& path() const { return m_path; }
    void writeText(const std::string& name, const std::string& text) const
    {
        std::ofstream(file(name), std::ios::binary) << text;
    }

private:
    std::filesystem::path m_path;
};

// One image directory. Samples are chunky (planar: one plane after the other), rows padded to
// whole bytes; empty `data` gives a byte ramp.
struct Directory {
    uint32_t width = 4;
    uint32_t length = 3;
    uint16_t samplesPerPixel = 1;
    uint16_t bitsPerSample = 8;
    uint16_t sampleFormat = SAMPLEFORMAT_UINT;
    uint16_t photometric = PHOTOMETRIC_MINISBLACK;
    uint16_t compression = COMPRESSION_NONE;
    uint16_t planarConfig = PLANARCONFIG_CONTIG;
    uint32_t rowsPerStrip = 0; // 0: the whole image in one strip
    uint32_t tileWidth = 0;    // tiles when both sides are set (multiples of 16)
    uint32_t tileLength = 0;
    std::vector<uint8_t> data;
    // Further tags of the directory, set before its data is written.
    std::function<void(TIFF*)> setTags;
    // Tags of an EXIF sub-directory; none when empty.
    std::function<void(TIFF*)> setExifTags;
};

inline void _require(bool ok, const std::string& what)
{
    if (!ok)
        throw std::runtime_error("Writing the test TIFF failed: " + what);
}

inline uint64_t rowBytes(const Directory& d, uint32_t width)
{
    const uint64_t samples = d.planarConfig == PLANARCONFIG_SEPARATE ? 1 : d.samplesPerPixel;
    return (uint64_t(width) * samples * d.bitsPerSample + 7) / 8;
}

inline std::vector<uint8_t> imageBytes(const Directory& d)
{
    const uint64_t planes = d.planarConfig == PLANARCONFIG_SEPARATE ? d.samplesPerPixel : 1;
    const uint64_t size = rowBytes(d, d.width) * d.length * planes;
    if (!d.data.empty()) {
        _require(d.data.size() == size, "data size");
        return d.data;
    }
    std::vector<uint8_t> ramp(size);
    for (uint64_t i = 0; i < size; ++i)
        ramp[i] = static_cast<uint8_t>(i);
    return ramp;
}

inline void _writeStrips(TIFF* tif, const Directory& d, const std::vector<uint8_t>& bytes)
{
    const uint32_t rows = d.rowsPerStrip ? d.rowsPerStrip : d.length;
    _require(TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rows), "RowsPerStrip");
    const uint64_t row = rowBytes(d, d.width);
    const uint64_t planes = d.planarConfig == PLANARCONFIG_SEPARATE ? d.samplesPerPixel : 1;
    const uint32_t stripsPerPlane = (d.length + rows - 1) / rows;
    for (uint64_t plane = 0; plane < planes; ++plane)
        for (uint32_t s = 0; s < stripsPerPlane; ++s) {
            const uint32_t first = s * rows;
            const uint32_t count = std::min(rows, d.length - first);
            const uint8_t* start = bytes.data() + (plane * d.length + first) * row;
            _require(TIFFWriteEncodedStrip(tif, static_cast<uint32_t>(plane * stripsPerPlane + s),
                                           const_cast<uint8_t*>(start), tmsize_t(count * row)) >= 0,
                     "strip");
        }
}

inline void _writeTiles(TIFF* tif, const Directory& d, const std::vector<uint8_t>& bytes)
{
    _require(d.planarConfig == PLANARCONFIG_CONTIG && d.bitsPerSample % 8 == 0, "tiles need whole-byte chunky data");
    _require(TIFFSetField(tif, TIFFTAG_TILEWIDTH, d.tileWidth) && TIFFSetField(tif, TIFFTAG_TILELENGTH, d.tileLength),
             "tile size");
    const uint64_t pixelBytes = uint64_t(d.samplesPerPixel) * d.bitsPerSample / 8;
    const uint64_t row = rowBytes(d, d.width);
    std::vector<uint8_t> tile(d.tileWidth * d.tileLength * pixelBytes);
    for (uint32_t y = 0; y < d.length; y += d.tileLength)
        for (uint32_t x = 0; x < d.width; x += d.tileWidth) {
            std::fill(tile.begin(), tile.end(), 0);
            for (uint32_t ty = 0; ty < d.tileLength && y + ty < d.length; ++ty)
                for (uint32_t tx = 0; tx < d.tileWidth && x + tx < d.width; ++tx)
                    for (uint64_t b = 0; b < pixelBytes; ++b)
                        tile[(ty * d.tileWidth + tx) * pixelBytes + b] = bytes[(y + ty) * row + (x + tx) * pixelBytes + b];
            _require(TIFFWriteEncodedTile(tif, TIFFComputeTile(tif, x, y, 0, 0), tile.data(), tmsize_t(tile.size())) >= 0,
                     "tile");
        }
}

// Writes directory number `index`; an EXIF sub-directory is written after it, and the directory
// is then rewritten to point to it.
inline void writeDirectory(TIFF* tif, const Directory& d, tdir_t index)
{
    _require(TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, d.width) && TIFFSetField(tif, TIFFTAG_IMAGELENGTH, d.length) &&
                 TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, d.samplesPerPixel) &&
                 TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, d.bitsPerSample) &&
                 TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, d.sampleFormat) &&
                 TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, d.photometric) &&
                 TIFFSetField(tif, TIFFTAG_COMPRESSION, d.compression) &&
                 TIFFSetField(tif, TIFFTAG_PLANARCONFIG, d.planarConfig),
             "basic tags");
    if (d.setExifTags)
        _require(TIFFSetField(tif, TIFFTAG_EXIFIFD, uint64_t(0)), "ExifIFD");
    if (d.setTags)
        d.setTags(tif);
    const std::vector<uint8_t> bytes = imageBytes(d);
    if (d.tileWidth && d.tileLength)
        _writeTiles(tif, d, bytes);
    else
        _writeStrips(tif, d, bytes);
    _require(TIFFWriteDirectory(tif), "directory");
    if (d.setExifTags) {
        uint64_t exifOffset = 0;
        _require(TIFFCreateEXIFDirectory(tif) == 0, "EXIF directory");
        d.setExifTags(tif);
        _require(TIFFWriteCustomDirectory(tif, &exifOffset), "EXIF directory");
        _require(TIFFSetDirectory(tif, index) && TIFFSetField(tif, TIFFTAG_EXIFIFD, exifOffset) &&
                     TIFFRewriteDirectory(tif),
                 "ExifIFD");
    }
}

// `mode`: "w" for classic TIFF, "w8" for BigTIFF.
inline void writeTiff(const std::string& path, const std::vector<Directory>& directories, const std::string& mode = "w")
{
    TIFF* tif = TIFFOpen(path.c_str(), mode.c_str());
    _require(tif != nullptr, "open " + path);
    try {
        for (std::size_t i = 0; i < directories.size(); ++i)
            writeDirectory(tif, directories[i], static_cast<tdir_t>(i));
    } catch (...) {
        TIFFClose(tif);
        throw;
    }
    TIFFClose(tif);
}

inline std::vector<uint8_t> readBytes(const std::string& path)
{
    std::ifstream input(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(input), std::istreambuf_iterator<char>());
}

inline void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream output(path, std::ios::binary);
    output.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

} // namespace tiff_test_files
