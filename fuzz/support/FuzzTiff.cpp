// Reading a text tag of in-memory TIFF bytes and writing small TIFF files into memory, with
// libtiff's diagnostics kept quiet (fuzzed inputs make many).

#include "FuzzTiff.h"

#include "FuzzFiles.h"
#include "TiffExtactorPlugin.h"

#include <dravel/Error.h>

#include <boost/property_tree/exceptions.hpp>

#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace sorvex_fuzz {

namespace {

// The bytes behind a libtiff client handle: read-only input or a growing output.
struct MemoryFile {
    // Holds the input for reading, or grows with each write.
    std::vector<uint8_t> bytes;
    // May lie past the end after a seek; readProc then returns 0 and writeProc grows the bytes.
    uint64_t position = 0;
};

tmsize_t readProc(thandle_t handle, void* buffer, tmsize_t size)
{
    auto& file = *static_cast<MemoryFile*>(handle);
    // A non-positive size or a position at or past the end reads nothing, which libtiff takes as
    // end of data.
    if (size <= 0 || file.position >= file.bytes.size())
        return 0;
    // The count is clamped to the bytes left: 10 bytes, position 8, size 4 reads 2.
    const auto count = std::min<uint64_t>(static_cast<uint64_t>(size), file.bytes.size() - file.position);
    std::memcpy(buffer, file.bytes.data() + file.position, count);
    file.position += count;
    return static_cast<tmsize_t>(count);
}

tmsize_t writeProc(thandle_t handle, void* buffer, tmsize_t size)
{
    auto& file = *static_cast<MemoryFile*>(handle);
    if (size <= 0)
        return 0;
    const auto end = file.position + static_cast<uint64_t>(size);
    // Writing past the end grows the vector, zero-filling any gap left by an earlier seek.
    if (end > file.bytes.size())
        file.bytes.resize(end);
    std::memcpy(file.bytes.data() + file.position, buffer, static_cast<std::size_t>(size));
    file.position = end;
    return size;
}

toff_t seekProc(thandle_t handle, toff_t offset, int whence)
{
    auto& file = *static_cast<MemoryFile*>(handle);
    uint64_t base = 0;
    // SEEK_SET keeps base 0, so the offset is absolute.
    if (whence == SEEK_CUR)
        base = file.position;
    else if (whence == SEEK_END)
        base = file.bytes.size();
    file.position = base + offset;
    return file.position;
}

int closeProc(thandle_t)
{
    // Nothing to release: the MemoryFile belongs to the caller of openMemory.
    return 0;
}

toff_t sizeProc(thandle_t handle)
{
    return static_cast<MemoryFile*>(handle)->bytes.size();
}

int quietHandler(TIFF*, void*, const char*, const char*, va_list)
{
    // Returning 1 marks the message as handled, so libtiff prints nothing.
    return 1;
}

struct TiffCloser {
    // TIFFClose also flushes pending output, so written bytes are complete only once the handle is
    // gone.
    void operator()(TIFF* tif) const { TIFFClose(tif); }
};

std::unique_ptr<TIFF, TiffCloser> openMemory(MemoryFile& file, const char* mode)
{
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, quietHandler, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, quietHandler, nullptr);
    // 16 << 20 is a 16 MiB limit on a single allocation, so a fuzzed size cannot claim huge
    // buffers.
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, 16 << 20);
    TIFF* tif = TIFFClientOpenExt("memory", mode, &file, readProc, writeProc, seekProc, closeProc, sizeProc, nullptr,
                                  nullptr, options);
    TIFFOpenOptionsFree(options);
    // A failed open gives an empty pointer, which callers test; the deleter is not called on null.
    return std::unique_ptr<TIFF, TiffCloser>(tif);
}

} // namespace

bool isTiff(const uint8_t* data, std::size_t size)
{
    if (size < 4)
        return false;
    // "II" (little-endian) has 42 (classic TIFF) or 43 (BigTIFF) in its low byte, "MM"
    // (big-endian) in its high byte.
    const bool little = data[0] == 'I' && data[1] == 'I' && (data[2] == 42 || data[2] == 43) && data[3] == 0;
    const bool big = data[0] == 'M' && data[1] == 'M' && data[2] == 0 && (data[3] == 42 || data[3] == 43);
    return little || big;
}

std::optional<std::string> tiffText(const uint8_t* data, std::size_t size, uint32_t tag)
{
    // Declared before tif, so the bytes outlive the handle, which closes first.
    MemoryFile file{std::vector<uint8_t>(data, data + size)};
    // "m": no memory mapping.
    const auto tif = openMemory(file, "rm");
    if (!tif)
        return std::nullopt;
    const TIFFField* field = TIFFFieldWithTag(tif.get(), tag);
    // An unknown tag or a non-text field yields no text.
    if (!field || TIFFFieldDataType(field) != TIFF_ASCII)
        return std::nullopt;
    const char* text = nullptr;
    // libtiff ends every ASCII value with a NUL; the count of a passcount field may be cut to
    // 16 bits, so the length comes from the text itself.
    int got = 0;
    // TIFFGetField's arguments depend on the field: no count, a 32-bit count for TIFF_VARIABLE2,
    // otherwise a 16-bit count.
    if (!TIFFFieldPassCount(field)) {
        got = TIFFGetField(tif.get(), tag, &text);
    } else if (TIFFFieldReadCount(field) == TIFF_VARIABLE2) {
        uint32_t count = 0;
        got = TIFFGetField(tif.get(), tag, &count, &text);
    } else {
        uint16_t count = 0;
        got = TIFFGetField(tif.get(), tag, &count, &text);
    }
    // TIFFGetField returns 0 when the tag is absent from the directory.
    if (got != 1 || !text)
        return std::nullopt;
    // The string stops at the first NUL.
    return std::string(text);
}

std::vector<uint8_t> writeSmallTiff(const SmallTiff& content)
{
    constexpr uint32_t WIDTH = 4;
    constexpr uint32_t LENGTH = 3;
    MemoryFile file;
    {
        // The inner scope closes tif before the bytes are moved out, so every directory has been
        // flushed into them.
        const auto tif = openMemory(file, "w");
        if (!tif)
            throw std::runtime_error("libtiff cannot write into memory");
        for (uint16_t directory = 0; directory < content.directories; ++directory) {
            TIFFSetField(tif.get(), TIFFTAG_IMAGEWIDTH, WIDTH);
            TIFFSetField(tif.get(), TIFFTAG_IMAGELENGTH, LENGTH);
            TIFFSetField(tif.get(), TIFFTAG_BITSPERSAMPLE, 8);
            TIFFSetField(tif.get(), TIFFTAG_SAMPLESPERPIXEL, 1);
            TIFFSetField(tif.get(), TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
            TIFFSetField(tif.get(), TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
            // One strip holds the whole image: 4 × 3 bytes at 8 bits and one sample give 12 bytes.
            TIFFSetField(tif.get(), TIFFTAG_ROWSPERSTRIP, LENGTH);
            if (directory == 0 && !content.description.empty())
                TIFFSetField(tif.get(), TIFFTAG_IMAGEDESCRIPTION, content.description.c_str());
            // The tag is known to libtiff through the TIFF plug-in's tag extender.
            if (directory == 0 && !content.zelvarXml.empty() &&
                TIFFSetField(tif.get(), ZELVAR_XML_TAG, content.zelvarXml.c_str()) != 1)
                throw std::runtime_error("tag 34683 is not registered with libtiff");
            // Samples shift by 16 per directory (directory 1 holds 16 to 27), so the directories
            // differ in content.
            uint8_t samples[WIDTH * LENGTH];
            for (uint32_t i = 0; i < WIDTH * LENGTH; ++i)
                samples[i] = static_cast<uint8_t>(i + directory * 16);
            if (TIFFWriteEncodedStrip(tif.get(), 0, samples, sizeof samples) < 0 || !TIFFWriteDirectory(tif.get()))
                throw std::runtime_error("libtiff cannot write a small directory");
        }
    }
    return std::move(file.bytes);
}

void readRefusalsAccepted(const std::function<void()>& read)
{
    // Only refusals of these two kinds are swallowed; any other exception reaches the fuzzer as a
    // finding.
    try {
        read();
    } catch (const dravel::Error&) {
    } catch (const boost::property_tree::ptree_error&) {
    }
}

sorvex::ExtractorPlugin& tiffExtractor()
{
    // A static local runs its initializer once; silenceLogger affects only a logger that already
    // exists, so it follows initLog.
    static const bool ready = [] {
        sorvex_extractor_plugin.initLog(dravel::LogLevel::LOG_INFO);
        silenceLogger("TiffPlugin");
        return true;
    }();
    (void)ready;
    return sorvex_extractor_plugin;
}

} // namespace sorvex_fuzz
