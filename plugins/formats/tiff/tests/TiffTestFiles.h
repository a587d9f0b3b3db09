#pragma once

// Fixture TIFF files for the tests, written with libtiff into a temporary directory: the one
// writer of every fixture of the TIFF plug-in tests, and the error helper they share.

#include <dravel/Error.h>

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

// One image directory. `data` holds the samples as libtiff stores them: chunky (planar: one plane
// after the other), rows padded to whole bytes, whole-byte samples in the machine's order; empty
// `data` gives a byte ramp.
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
    // Strips or tiles written in this order instead of `data`: given to the codec, or stored as
    // they are when `blocksAreEncoded`.
    std::vector<std::vector<uint8_t>> blocks;
    bool blocksAreEncoded = false;
    // Rows made one at a time instead of `data`, for images too large to hold: row `row` of plane
    // `plane` into `bytes` (rowBytes() long), written with TIFFWriteScanline.
    std::function<void(uint32_t row, uint16_t plane, uint8_t* bytes)> rows;
    // Further tags of the directory, set after the layout tags and before its data is written.
    std::function<void(TIFF*)> setTags;
    // Tags of an EXIF sub-directory; none when empty.
    std::function<void(TIFF*)> setExifTags;
};

// Throws when a step of writing a fixture fails.
inline void require(bool ok, const std::string& what)
{
    if (!ok)
        throw std::runtime_error("Writing the test TIFF failed: " + what);
}

inline uint64_t _samplesPerRowPixel(const Directory& d)
{
    return d.planarConfig == PLANARCONFIG_SEPARATE ? 1 : d.samplesPerPixel;
}

inline uint64_t _planes(const Directory& d)
{
    return d.planarConfig == PLANARCONFIG_SEPARATE ? d.samplesPerPixel : 1;
}

inline uint64_t rowBytes(const Directory& d, uint32_t width)
{
    return (uint64_t(width) * _samplesPerRowPixel(d) * d.bitsPerSample + 7) / 8;
}

inline std::vector<uint8_t> imageBytes(const Directory& d)
{
    const uint64_t size = rowBytes(d, d.width) * d.length * _planes(d);
    if (!d.data.empty()) {
        require(d.data.size() == size, "data size");
        return d.data;
    }
    std::vector<uint8_t> ramp(size);
    for (uint64_t i = 0; i < size; ++i)
        ramp[i] = static_cast<uint8_t>(i);
    return ramp;
}

inline void _writeBlocks(TIFF* tif, const Directory& d)
{
    const bool tiled = d.tileWidth && d.tileLength;
    for (std::size_t i = 0; i < d.blocks.size(); ++i) {
        auto block = d.blocks[i];
        const auto number = static_cast<uint32_t>(i);
        const auto size = static_cast<tmsize_t>(block.size());
        const tmsize_t written =
            d.blocksAreEncoded ? (tiled ? TIFFWriteRawTile(tif, number, block.data(), size)
                                        : TIFFWriteRawStrip(tif, number, block.data(), size))
                               : (tiled ? TIFFWriteEncodedTile(tif, number, block.data(), size)
                                        : TIFFWriteEncodedStrip(tif, number, block.data(), size));
        require(written >= 0, "block");
    }
}

inline void _writeStrips(TIFF* tif, const Directory& d, const std::vector<uint8_t>& bytes)
{
    const uint32_t rows = d.rowsPerStrip ? d.rowsPerStrip : d.length;
    const uint64_t row = rowBytes(d, d.width);
    const uint32_t stripsPerPlane = (d.length + rows - 1) / rows;
    for (uint64_t plane = 0; plane < _planes(d); ++plane)
        for (uint32_t s = 0; s < stripsPerPlane; ++s) {
            const uint32_t first = s * rows;
            const uint32_t count = std::min(rows, d.length - first);
            const uint8_t* start = bytes.data() + (plane * d.length + first) * row;
            require(TIFFWriteEncodedStrip(tif, static_cast<uint32_t>(plane * stripsPerPlane + s),
                                           const_cast<uint8_t*>(start), tmsize_t(count * row)) >= 0,
                     "strip");
        }
}

inline void _writeScanlines(TIFF* tif, const Directory& d)
{
    std::vector<uint8_t> row(rowBytes(d, d.width));
    for (uint64_t plane = 0; plane < _planes(d); ++plane)
        for (uint32_t y = 0; y < d.length; ++y) {
            d.rows(y, static_cast<uint16_t>(plane), row.data());
            require(TIFFWriteScanline(tif, row.data(), y, static_cast<uint16_t>(plane)) == 1, "scanline");
        }
}

// Tile columns start on whole bytes since tile widths are multiples of 16; what lies outside the
// image is zero.
inline void _writeTiles(TIFF* tif, const Directory& d, const std::vector<uint8_t>& bytes)
{
    const uint64_t row = rowBytes(d, d.width);
    const uint64_t tileRow = rowBytes(d, d.tileWidth);
    std::vector<uint8_t> tile(tileRow * d.tileLength);
    for (uint64_t plane = 0; plane < _planes(d); ++plane)
        for (uint32_t y = 0; y < d.length; y += d.tileLength)
            for (uint32_t x = 0; x < d.width; x += d.tileWidth) {
                std::fill(tile.begin(), tile.end(), 0);
                const uint64_t firstByte = uint64_t(x) * _samplesPerRowPixel(d) * d.bitsPerSample / 8;
                const uint64_t count = std::min(tileRow, row - firstByte);
                for (uint32_t ty = 0; ty < d.tileLength && y + ty < d.length; ++ty)
                    std::copy_n(bytes.begin() + ((plane * d.length + y + ty) * row + firstByte), count,
                                tile.begin() + ty * tileRow);
                const uint32_t number = TIFFComputeTile(tif, x, y, 0, static_cast<uint16_t>(plane));
                require(TIFFWriteEncodedTile(tif, number, tile.data(), tmsize_t(tile.size())) >= 0, "tile");
            }
}

// Writes directory number `index`; an EXIF sub-directory is written after it, and the directory
// is then rewritten to point to it.
inline void writeDirectory(TIFF* tif, const Directory& d, tdir_t index)
{
    require(TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, d.width) && TIFFSetField(tif, TIFFTAG_IMAGELENGTH, d.length) &&
                 TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, d.bitsPerSample) &&
                 TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, d.samplesPerPixel) &&
                 TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, d.sampleFormat) &&
                 TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, d.photometric) &&
                 TIFFSetField(tif, TIFFTAG_PLANARCONFIG, d.planarConfig) &&
                 TIFFSetField(tif, TIFFTAG_COMPRESSION, d.compression),
             "basic tags");
    const bool tiled = d.tileWidth && d.tileLength;
    if (tiled)
        require(TIFFSetField(tif, TIFFTAG_TILEWIDTH, d.tileWidth) && TIFFSetField(tif, TIFFTAG_TILELENGTH, d.tileLength),
                 "tile size");
    else
        require(TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, d.rowsPerStrip ? d.rowsPerStrip : d.length), "RowsPerStrip");
    if (d.setExifTags)
        require(TIFFSetField(tif, TIFFTAG_EXIFIFD, uint64_t(0)), "ExifIFD");
    if (d.setTags)
        d.setTags(tif);
    if (!d.blocks.empty())
        _writeBlocks(tif, d);
    else if (d.rows)
        _writeScanlines(tif, d);
    else if (tiled)
        _writeTiles(tif, d, imageBytes(d));
    else
        _writeStrips(tif, d, imageBytes(d));
    require(TIFFWriteDirectory(tif), "directory");
    if (d.setExifTags) {
        uint64_t exifOffset = 0;
        require(TIFFCreateEXIFDirectory(tif) == 0, "EXIF directory");
        d.setExifTags(tif);
        require(TIFFWriteCustomDirectory(tif, &exifOffset), "EXIF directory");
        require(TIFFSetDirectory(tif, index) && TIFFSetField(tif, TIFFTAG_EXIFIFD, exifOffset) &&
                     TIFFRewriteDirectory(tif),
                 "ExifIFD");
    }
}

// `mode`: "w" for classic TIFF, "wb" for big-endian, "w8" for BigTIFF. Returns `path`.
inline std::string writeTiff(const std::string& path, const std::vector<Directory>& directories,
                             const std::string& mode = "w")
{
    TIFF* tif = TIFFOpen(path.c_str(), mode.c_str());
    require(tif != nullptr, "open " + path);
    try {
        for (std::size_t i = 0; i < directories.size(); ++i)
            writeDirectory(tif, directories[i], static_cast<tdir_t>(i));
    } catch (...) {
        TIFFClose(tif);
        throw;
    }
    TIFFClose(tif);
    return path;
}

// The message of the dravel::Error that `action` throws ("" when it throws none).
template <typename Action>
std::string errorOf(Action&& action)
{
    try {
        action();
    } catch (const dravel::Error& error) {
        return error.what();
    }
    return "";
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
