// Fixtures of the Zelvar, Ostrik, multi-frame and plug-in tests: small grey TIFF files with Zelvar XML.
#pragma once

#include "TiffTestFiles.h"

// Small TIFF files written through the shared fixture writer for the Zelvar, Ostrik, multi-frame
// and plug-in tests: 8-bit grey directories, each with optional Zelvar XML (tag 34683), image
// description and resolution tags.

#include <tiffio.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace zelvar_test {

constexpr uint32_t ZELVAR_XML_TAG = 34683;

using TempDir = tiff_test_files::TempDir;
using tiff_test_files::errorOf;

struct Directory {
    uint32_t width = 4;
    uint32_t length = 3;
    std::optional<std::string> zelvarXml;
    std::optional<std::string> description;
    // Resolution tags: 2 pixels per cm along X, 4 along Y.
    bool resolution = true;
    uint16_t compression = COMPRESSION_NONE;
};

inline Directory sized(uint32_t width, uint32_t length)
{
    Directory dir;
    dir.width = width;
    dir.length = length;
    return dir;
}

// Sample (x, y) of directory d.
inline uint8_t sampleAt(uint32_t x, uint32_t y, uint32_t width, size_t d)
{
    return static_cast<uint8_t>(x + y * width + d * 40);
}

inline void writeTiff(const std::string& path, const std::vector<Directory>& directories)
{
    std::vector<tiff_test_files::Directory> written;
    for (size_t d = 0; d < directories.size(); ++d) {
        const Directory& dir = directories[d];
        tiff_test_files::Directory file;
        file.width = dir.width;
        file.length = dir.length;
        file.compression = dir.compression;
        for (uint32_t y = 0; y < dir.length; ++y)
            for (uint32_t x = 0; x < dir.width; ++x)
                file.data.push_back(sampleAt(x, y, dir.width, d));
        file.setTags = [dir](TIFF* tif) {
            if (dir.resolution) {
                TIFFSetField(tif, TIFFTAG_XRESOLUTION, 2.0f);
                TIFFSetField(tif, TIFFTAG_YRESOLUTION, 4.0f);
                TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_CENTIMETER);
            }
            if (dir.description)
                TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, dir.description->c_str());
            if (dir.zelvarXml && TIFFSetField(tif, ZELVAR_XML_TAG, dir.zelvarXml->c_str()) != 1)
                throw std::runtime_error("tag 34683 is not registered");
        };
        written.push_back(std::move(file));
    }
    tiff_test_files::writeTiff(path, written);
}

inline std::string zelvarXml(const std::string& binaryResult)
{
    return "<?xml version=\"1.0\"?><Metadata><Acquisition><Mode>SEM</Mode></Acquisition><BinaryResult>" +
           binaryResult + "</BinaryResult></Metadata>";
}

inline std::string ostrikXml(const std::string& content)
{
    return "<?xml version=\"1.0\"?><ZelvarImage><name>sample</name>" + content + "</ZelvarImage>";
}

} // namespace zelvar_test
