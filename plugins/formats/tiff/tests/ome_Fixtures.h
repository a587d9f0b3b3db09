// Fixtures of the OME-TIFF tests: small data sets in a temporary folder, streams counting their opens.
#pragma once

#include "TiffTestFiles.h"

// Fixtures of the OME-TIFF tests: small data sets written through the shared fixture writer into a
// temporary folder (every sample of directory k holds `fill`, so each plane of an assembled image
// can be traced back to its file and directory), and a stream whose storage counts what it is
// asked to open.

#include "TiffSelector.h"

#include <dravel/Error.h>
#include <dravel/Factories.h>
#include <dravel/Stream.h>
#include <dravel/View.h>
#include <sorvex/OptionMap.h>

#include <tiffio.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace ome_test {

using TempDir = tiff_test_files::TempDir;

struct Directory {
    uint64_t fill = 0;
    uint16_t bitsPerSample = 8;
    uint16_t samplesPerPixel = 1;
    uint32_t width = 4;
    uint32_t height = 3;
};

// Directories 0..n-1 of `fills`, 8-bit grey 4 x 3.
inline std::vector<Directory> greyDirectories(std::initializer_list<uint64_t> fills)
{
    std::vector<Directory> directories;
    for (auto fill : fills)
        directories.push_back(Directory{fill});
    return directories;
}

inline std::vector<Directory> greyDirectories(uint64_t count, uint64_t firstFill)
{
    std::vector<Directory> directories;
    for (uint64_t k = 0; k < count; ++k)
        directories.push_back(Directory{firstFill + k});
    return directories;
}

// Writes `directories` to `path`; `description` (when not empty) goes into directory 0.
inline void writeTiff(const std::string& path, const std::vector<Directory>& directories,
                      const std::string& description)
{
    std::vector<tiff_test_files::Directory> written;
    for (const auto& d : directories) {
        tiff_test_files::Directory file;
        file.width = d.width;
        file.length = d.height;
        file.bitsPerSample = d.bitsPerSample;
        file.samplesPerPixel = d.samplesPerPixel;
        file.photometric = d.samplesPerPixel == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
        const std::size_t samples = std::size_t(d.width) * d.height * d.samplesPerPixel;
        const auto fill16 = static_cast<uint16_t>(d.fill);
        const auto fill8 = static_cast<uint8_t>(d.fill);
        const void* fill = d.bitsPerSample == 16 ? static_cast<const void*>(&fill16) : &fill8;
        const std::size_t sampleBytes = d.bitsPerSample == 16 ? 2 : 1;
        file.data.resize(samples * sampleBytes);
        for (std::size_t s = 0; s < samples; ++s)
            std::memcpy(file.data.data() + s * sampleBytes, fill, sampleBytes);
        if (written.empty() && !description.empty())
            file.setTags = [description](TIFF* tiff) { TIFFSetField(tiff, TIFFTAG_IMAGEDESCRIPTION, description.c_str()); };
        written.push_back(std::move(file));
    }
    tiff_test_files::writeTiff(path, written);
}

constexpr const char* UUID_A = "urn:uuid:00000000-0000-4000-8000-00000000000a";
constexpr const char* UUID_B = "urn:uuid:00000000-0000-4000-8000-00000000000b";
constexpr const char* UUID_C = "urn:uuid:00000000-0000-4000-8000-00000000000c";

// An OME document with the main UUID A around `body` (Image or BinaryOnly elements).
inline std::string omeDocument(const std::string& body, const std::string& uuid = UUID_A)
{
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<OME xmlns="http://www.openmicroscopy.org/Schemas/OME/2016-06" UUID=")" +
           uuid + "\">\n" + body + "</OME>\n";
}

// One Image element: `pixelsAttributes` completes the Pixels element, `content` goes inside it.
inline std::string image(const std::string& pixelsAttributes, const std::string& content = "")
{
    return "  <Image ID=\"Image:0\">\n    <Pixels ID=\"Pixels:0\" Type=\"uint8\" SizeX=\"4\" SizeY=\"3\" " +
           pixelsAttributes + ">" + content + "</Pixels>\n  </Image>\n";
}

// A storage that counts what it is asked to open, in front of the real one.
class CountingStorage : public dravel::DataStorage {
public:
    explicit CountingStorage(std::shared_ptr<dravel::DataStorage> inner) : m_inner(std::move(inner)) {}
    std::shared_ptr<dravel::StreamAccess> open(const std::string& name, uint32_t mode) override
    {
        names.push_back(name);
        return m_inner->open(name, mode);
    }
    std::vector<std::string> names;

private:
    std::shared_ptr<dravel::DataStorage> m_inner;
};

// A stream that answers another storage than its own (or none at all).
class StorageOverride : public dravel::StreamAccess {
public:
    StorageOverride(std::shared_ptr<dravel::StreamAccess> inner, std::shared_ptr<dravel::DataStorage> storage)
        : m_inner(std::move(inner)), m_storage(std::move(storage))
    {
    }
    std::shared_ptr<dravel::DataStorage> storage() const override { return m_storage; }
    dravel::StreamAccessCapabilitySet capabilities() const override { return m_inner->capabilities(); }
    bool isEof() const override { return m_inner->isEof(); }
    uint64_t read(uint64_t count, void* destination) override { return m_inner->read(count, destination); }
    uint64_t write(uint64_t count, const void* source) override { return m_inner->write(count, source); }
    uint64_t tell() const override { return m_inner->tell(); }
    uint64_t seek(int64_t offset, dravel::SeekOrigin origin) override { return m_inner->seek(offset, origin); }
    const void* buffer() const override { return m_inner->buffer(); }
    uint64_t bufferSize() const override { return m_inner->bufferSize(); }

private:
    std::shared_ptr<dravel::StreamAccess> m_inner;
    std::shared_ptr<dravel::DataStorage> m_storage;
};

// A data set opened over a stream whose storage counts its opens.
struct CountedOpen {
    std::shared_ptr<CountingStorage> storage;
    std::shared_ptr<dravel::View> view;
};

inline CountedOpen openCounted(const std::string& path)
{
    auto file = dravel::StreamAccessFactory::openFileRead(path);
    CountedOpen result{std::make_shared<CountingStorage>(file->storage()), nullptr};
    result.view = TiffSelector::select(std::make_shared<StorageOverride>(file, result.storage), "TIFF", {});
    return result;
}

inline std::shared_ptr<dravel::View> openPath(const std::string& path)
{
    return TiffSelector::select(path, "TIFF", sorvex::OptionMap());
}

// The 8-bit element at `index` (or its first component).
inline uint64_t elementAt(const std::shared_ptr<dravel::ImageView>& view, const dravel::VectorXu64& index)
{
    std::vector<uint8_t> element(static_cast<std::size_t>(view->dataType().byteCount()));
    view->read(index, element.data());
    if (element.size() == 2)
        return *reinterpret_cast<const uint16_t*>(element.data());
    return element[0];
}

} // namespace ome_test
