/*
 * Helpers for the TIFF writer tests. They build in-memory 2-D frames from a FrameSpec (given or
 * generated pixels, calibration, interpretation, alpha, metadata), optionally wrapped in an
 * ExtendedView that adds a look-up table or tiling extension and counts reads. The frames are
 * written through TiffWriter and read back through TiffSelector as frames and raw pixel bytes. The
 * stored result can also be checked outside our reader: layoutOf asks libtiff how directory 0 is
 * laid out, and tifffileFields runs a Python script with tifffile over the files. tifffileFields
 * needs hasTifffile to be true, since otherwise the command yields Python's error text instead of
 * field lines.
 */
#pragma once

// Support of the TIFF writer tests: source views with chosen properties and extensions, the
// writer run on them, our reader and tifffile (an independent reader) on what it wrote.

#include "TiffTestFiles.h"
#include "TiffSelector.h"
#include "TiffWriter.h"

#include <dravel/ArrayX.h>
#include <dravel/Error.h>
#include <dravel/Extensions.h>
#include <dravel/Factories.h>
#include <dravel/Properties.h>
#include <dravel/View.h>
#include <sorvex/OptionMap.h>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <tiffio.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace writer_test {

using tiff_test_files::errorOf;
using tiff_test_files::TempDir;

// Deterministic bytes for `count` elements of `type`; floating-point elements stay finite.
inline std::vector<uint8_t> patternBytes(uint64_t count, const dravel::DataType& type, uint64_t seed = 1)
{
    // The buffer holds count * byteCount bytes; for a 4-byte float type, bytes.size() / 4 is
    // exactly count.
    const auto elementBytes = static_cast<uint64_t>(type.byteCount());
    std::vector<uint8_t> bytes(count * elementBytes);
    // Only 32-bit floats get real values; every other type, 64-bit floating point included, takes
    // the byte pattern below.
    if (type.primitiveType() == dravel::PrimitiveTypeId::FLOATING_POINT && type.bitDepth() == 32) {
        for (uint64_t i = 0; i < bytes.size() / 4; ++i) {
            // The modulo keeps the factor in 0..100002, so values run from -1000.0 to 24000.5; for
            // i = 0 and seed 1 this gives 1 * 0.25 - 1000 = -999.75.
            const float value = static_cast<float>((i * 7919 + seed) % 100003) * 0.25f - 1000.0f;
            std::memcpy(bytes.data() + i * 4, &value, 4);
        }
        return bytes;
    }
    for (uint64_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>((i * 0x9E3779B1u + seed * 31 + (i >> 7)) >> 3);
    return bytes;
}

// One frame as frameView and propertiesOf build it; a non-empty pixels vector must hold width *
// height * byteCount bytes, because the whole region is written from it.
struct FrameSpec {
    uint64_t width = 37;
    uint64_t height = 23;
    dravel::DataType type = dravel::DataTypeId::UINT8;
    dravel::ImageInterpretation interpretation = dravel::ImageInterpretation::GRAYSCALE;
    bool alpha = false;
    dravel::Vector3d spacing{1.0, 1.0, 1.0};
    std::string unit = "in";
    std::shared_ptr<dravel::MetadataNode> metadata;
    std::vector<uint8_t> pixels; // pattern bytes when empty
};

// A colour table attached to a view.
class TestLut : public dravel::LutExtension {
public:
    // The table is held by value, and lut() hands out a reference to it, so a caller that changes
    // the returned table changes this extension's table.
    explicit TestLut(dravel::LookUpTable table) : m_table(std::move(table)) {}
    dravel::LookUpTable& lut() override { return m_table; }

private:
    dravel::LookUpTable m_table;
};

// A tile size announced by a view; only maxTileSize is ever asked by the writer.
class TestTiling : public dravel::TilingInfoExtension {
public:
    // The image pointer is stored without ownership, so the view it points to must outlive this
    // extension; every tiling query other than maxTileSize reports zero tiles or throws
    // dravel::Error.
    TestTiling(dravel::ImageView* image, dravel::VectorXu64 tileSize) : m_image(image), m_tileSize(std::move(tileSize)) {}
    const dravel::VectorXu64& maxTileSize() const override { return m_tileSize; }
    std::size_t tileCount() const override { return 0; }
    dravel::RegionXu64 tileRegion(std::size_t) const override { throw dravel::Error("not a real tiling"); }
    const dravel::ArrayXu64& tilingGrid() const override { throw dravel::Error("not a real tiling"); }
    void readTile(std::size_t, void*) override { throw dravel::Error("not a real tiling"); }
    dravel::ImageView* image() override { return m_image; }

private:
    dravel::ImageView* m_image;
    dravel::VectorXu64 m_tileSize;
};

// A view over another with extensions of our choosing (a look-up table, a tiling), and a count
// of the regions read from it.
class ExtendedView : public dravel::ImageView {
public:
    explicit ExtendedView(std::shared_ptr<dravel::ImageView> inner) : m_inner(std::move(inner)) {}

    // A set lut or tiling field takes precedence for its id; when it is null, the inner view's
    // extension with that id, if any, shows through.
    std::shared_ptr<dravel::Extension> extension(std::size_t id) override
    {
        if (id == dravel::LutExtension::EXTENSION_ID && lut)
            return lut;
        if (id == dravel::TilingInfoExtension::EXTENSION_ID && tiling)
            return tiling;
        return m_inner->extension(id);
    }
    dravel::ImageCapabilitySet capabilities() const override { return m_inner->capabilities(); }
    const dravel::VectorXu64& shape() const override { return m_inner->shape(); }
    dravel::DataType dataType() const override { return m_inner->dataType(); }
    std::shared_ptr<const dravel::ImageProperties> properties() const override { return m_inner->properties(); }
    std::shared_ptr<const dravel::MetadataNode> metadata() const override { return m_inner->metadata(); }
    // The counter grows once per call, whatever the region's size, so a test can tell how many
    // separate reads the writer made.
    void readRegion(const dravel::RegionXu64& region, void* destination) override
    {
        ++regionsRead;
        m_inner->readRegion(region, destination);
    }

    // These public fields are meant to be set after construction and before the view reaches the
    // writer; a null field means no override.
    std::shared_ptr<dravel::LutExtension> lut;
    std::shared_ptr<dravel::TilingInfoExtension> tiling;
    uint64_t regionsRead = 0;

private:
    std::shared_ptr<dravel::ImageView> m_inner;
};

// Combines a calibration (spacing and unit) and an image info (type, interpretation, alpha) into
// one properties object, which is what the writer turns into resolution and photometric fields.
inline std::shared_ptr<const dravel::ImageProperties> propertiesOf(const FrameSpec& spec)
{
    dravel::SpatialCalibrationProperty calibration;
    calibration.setSpacing(spec.spacing);
    calibration.setUnit(spec.unit);
    dravel::ImageInfoProperty info(spec.type);
    info.setInterpretation(spec.interpretation);
    info.setAlpha(spec.alpha);
    return dravel::ImageProperties::fromProperties(calibration, info);
}

// An in-memory 2-D view holding spec.pixels (or pattern bytes).
inline std::shared_ptr<dravel::ImageView> frameView(const FrameSpec& spec)
{
    // The shape lists width first, so x is dimension 0.
    const dravel::VectorXu64 shape{spec.width, spec.height};
    auto memory = dravel::ImageViewFactory::allocate(shape, spec.type);
    // Generated pixels always use seed 1, so two frames made from equal specs without pixels hold
    // identical bytes.
    const std::vector<uint8_t> pixels = spec.pixels.empty() ? patternBytes(spec.width * spec.height, spec.type) : spec.pixels;
    memory->writeRegion(dravel::RegionXu64::createFullRegion(shape), pixels.data());
    // The memory view is wrapped with the spec's properties and metadata; metadata stays null when
    // the spec leaves it unset.
    return dravel::ImageViewFactory::fromImageView(memory, propertiesOf(spec), spec.metadata);
}

// Frames are added in vector order, so frame i of the result is frames[i].
inline std::shared_ptr<dravel::MultiImageView> framesOf(const std::vector<std::shared_ptr<dravel::ImageView>>& frames)
{
    auto multi = dravel::MultiImageViewFactory::create();
    for (const auto& frame : frames)
        multi->addFrame(frame);
    return multi;
}

// Each text goes through setFromText, so it is parsed as that option's type; entries are applied
// in key order.
inline sorvex::OptionMap options(const std::map<std::string, std::string>& texts)
{
    sorvex::OptionMap map;
    for (const auto& [key, text] : texts)
        map.setFromText(key, text);
    return map;
}

// The writer is a temporary: it is built, writes the whole view with writeAll, and is destroyed
// before the function returns.
inline void writeFile(const std::shared_ptr<dravel::View>& view, const std::string& path,
                      const sorvex::OptionMap& writerOptions = {})
{
    TiffWriter(view, path, "TIFF", writerOptions).writeAll();
}

// Opens the file with our own reader and no options.
inline std::shared_ptr<dravel::View> readFile(const std::string& path)
{
    return TiffSelector::select(path, "TIFF", {});
}

// The frames of an image or multi-image view.
inline std::vector<std::shared_ptr<dravel::ImageView>> imageFramesOf(const std::shared_ptr<dravel::View>& view)
{
    // A single-image view gives a one-element vector; otherwise the view is taken as a multi-image
    // and its frames are collected in index order.
    if (auto image = dravel::ImageViewProvider::toImage(view))
        return {image};
    std::vector<std::shared_ptr<dravel::ImageView>> frames;
    const auto multi = dravel::MultiImageViewProvider::toMultiImage(view);
    for (uint64_t i = 0; i < multi->frameCount(); ++i)
        frames.push_back(multi->frame(i));
    return frames;
}

// The frames of what our reader makes of a file.
inline std::vector<std::shared_ptr<dravel::ImageView>> readFrames(const std::string& path)
{
    return imageFramesOf(readFile(path));
}

// How directory 0 of a file is stored, as libtiff reads it.
struct StoredLayout {
    uint16_t compression = 0;
    uint32_t rowsPerStrip = 0;
    uint32_t strips = 0; // 0 for a tiled directory
    uint32_t tileWidth = 0;
    uint32_t tileLength = 0;
    bool bigTiff = false;
};

inline StoredLayout layoutOf(const std::string& path)
{
    StoredLayout layout;
    // "c": libtiff would present one large uncompressed strip as many small ones.
    TIFF* tif = TIFFOpen(path.c_str(), "rc");
    if (!tif)
        return layout;
    TIFFGetField(tif, TIFFTAG_COMPRESSION, &layout.compression);
    TIFFGetField(tif, TIFFTAG_ROWSPERSTRIP, &layout.rowsPerStrip);
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &layout.tileWidth);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &layout.tileLength);
    // Tiled directories report 0 strips, so strips == 0 with nonzero tile sizes marks a tiled
    // layout.
    layout.strips = TIFFIsTiled(tif) ? 0 : TIFFNumberOfStrips(tif);
    layout.bigTiff = TIFFIsBigTIFF(tif);
    TIFFClose(tif);
    return layout;
}

// Reads the whole view into one buffer of elementCount * byteCount bytes, for byte-wise comparison
// with the source.
inline std::vector<uint8_t> pixelsOf(const std::shared_ptr<dravel::ImageView>& view)
{
    const auto region = dravel::RegionXu64::createFullRegion(view->shape());
    std::vector<uint8_t> bytes(region.elementCount() * static_cast<uint64_t>(view->dataType().byteCount()));
    view->readRegion(region, bytes.data());
    return bytes;
}

// The standard output of a program, or "" when it cannot be run.
inline std::string outputOf(const std::string& command)
{
    // The command runs through the shell and only its standard output is read, in 4096-byte chunks
    // until fread returns 0; pclose then waits for the process.
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        std::array<char, 4096> chunk{};
        while (std::size_t n = std::fread(chunk.data(), 1, chunk.size(), pipe))
            output.append(chunk.data(), n);
        ::pclose(pipe);
    }
    return output;
}

// The system's Python with tifffile, an independent reader of TIFF fields.
inline bool hasTifffile()
{
    // The probe runs once per process; the result counts as true only when the output begins with
    // "yes", so a missing interpreter or module, which prints nothing to stdout, gives false.
    static const bool available =
        outputOf("/usr/bin/python3 -c 'import tifffile; print(\"yes\")' 2>/dev/null").rfind("yes", 0) == 0;
    return available;
}

// For every directory of every file, one line "<file>#<directory> key=value ..." as tifffile
// reads it: big, photometric, sampleformat, bits, spp, extrasamples, compression, layout
// ("tiles WxL" or "strips R"), xres, yres, unit, subfiletype, page ("i/n" or "-"), exif.
inline std::map<std::string, std::map<std::string, std::string>> tifffileFields(const std::vector<std::string>& paths)
{
    // One line per page; spaces inside layout and exif values become underscores so the C++ side
    // can split each line on whitespace.
    static const char* const SCRIPT = R"(
import sys, tifffile
def val(tags, name, default='-'):
    tag = tags.get(name)
    if tag is None:
        return default
    value = tag.value
    if isinstance(value, tuple):
        return ','.join(str(int(v)) for v in value)
    try:
        return str(int(value))
    except (TypeError, ValueError):
        return str(value)
def ratio(tags, name):
    tag = tags.get(name)
    if tag is None:
        return '-'
    num, den = tag.value
    return '%.6g' % (num / den)
for path in sys.argv[1:]:
    with tifffile.TiffFile(path) as tif:
        for i, page in enumerate(tif.pages):
            t = page.tags
            layout = 'tiles %dx%d' % (page.tilewidth, page.tilelength) if page.is_tiled else 'strips ' + val(t, 'RowsPerStrip')
            exif = t.get('ExifTag')
            exif = ';'.join('%s:%s' % (k, v) for k, v in sorted(exif.value.items())) if exif is not None else '-'
            print('%s#%d' % (path, i), 'big=%d' % tif.is_bigtiff, 'photometric=' + val(t, 'PhotometricInterpretation'),
                  'sampleformat=%d' % int(page.sampleformat), 'bits=' + val(t, 'BitsPerSample'),
                  'spp=' + val(t, 'SamplesPerPixel', '1'), 'extrasamples=' + val(t, 'ExtraSamples'),
                  'compression=' + val(t, 'Compression'), 'layout=' + layout.replace(' ', '_'),
                  'xres=' + ratio(t, 'XResolution'), 'yres=' + ratio(t, 'YResolution'),
                  'unit=' + val(t, 'ResolutionUnit'), 'subfiletype=' + val(t, 'NewSubfileType'),
                  'page=' + val(t, 'PageNumber').replace(',', '/'), 'exif=' + exif.replace(' ', '_'))
)";
    // The script is written into a scratch directory and run by path from there.
    TempDir scratch;
    const std::string script = scratch.file("fields.py");
    scratch.writeText("fields.py", SCRIPT);
    std::string command = "/usr/bin/python3 " + script;
    for (const auto& path : paths)
        command += " '" + path + "'";
    std::map<std::string, std::map<std::string, std::string>> result;
    // Standard error is merged in; lines without any word containing '=' add nothing to the
    // result.
    std::istringstream lines(outputOf(command + " 2>&1"));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string key;
        words >> key;
        for (std::string word; words >> word;) {
            // Splitting at the first '=' keeps any later '=' inside the value.
            const auto equals = word.find('=');
            if (equals != std::string::npos)
                result[key][word.substr(0, equals)] = word.substr(equals + 1);
        }
    }
    return result;
}

} // namespace writer_test
