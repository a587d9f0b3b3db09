// The kind of alpha the TIFF writer declares: associated only where the source says so.

#include "writer_Support.h"

#include <dravel/MetadataNode.h>
#include <dravel/VariantDataValue.h>
#include <sorvex/PluginLibrary.h>

#include <tiffio.h>
#include <webp/encode.h>

#include <functional>
#include <iostream>
#include <optional>

namespace {

using namespace writer_test;
namespace fs = std::filesystem;

// The WebP plug-in library loaded the way the host loads it, once per test process.
sorvex::ExtractorPlugin& webpExtractor()
{
    // The library is loaded once. The comma expression in the second static runs initLog exactly
    // once, on the first call.
    static sorvex::PluginLibrary library(SORVEX_WEBP_PLUGIN_PATH);
    static const bool logging = (library.extractor()->initLog(dravel::LogLevel::LOG_WARNING), true);
    (void)logging;
    return *library.extractor();
}

// ExtraSamples of every directory of a file, as libtiff reads them: "2", "1,0"; "-" when absent.
std::vector<std::string> extraSamplesOf(const std::string& path)
{
    // Returns one entry per directory, walking until TIFFReadDirectory fails. A file that cannot
    // be opened gives an empty list.
    std::vector<std::string> all;
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif)
        return all;
    do {
        uint16_t count = 0;
        uint16_t* kinds = nullptr;
        std::string text = "-";
        // The kinds are joined with commas, for example {1,0} gives "1,0". A tag with a count of 0
        // stays "-".
        if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &count, &kinds) && count > 0) {
            text.clear();
            for (uint16_t i = 0; i < count; ++i)
                text += (i ? "," : "") + std::to_string(kinds[i]);
        }
        all.push_back(text);
    } while (TIFFReadDirectory(tif));
    TIFFClose(tif);
    return all;
}

// An 8-bit RGB or grey TIFF with extra samples of the given kinds.
std::string extraSamplesTiff(const TempDir& dir, uint16_t photometric, std::vector<uint16_t> kinds)
{
    tiff_test_files::Directory image;
    image.width = 17;
    image.length = 5;
    image.photometric = photometric;
    // The colour channels plus one sample per extra kind: RGB with {1,0} gives 5, grey with {0,1}
    // gives 3.
    image.samplesPerPixel = static_cast<uint16_t>((photometric == PHOTOMETRIC_RGB ? 3 : 1) + kinds.size());
    // The file name encodes the photometric and the kinds, for example "rgb-1-0.tif", so distinct
    // inputs in one TempDir do not overwrite each other.
    std::string name = photometric == PHOTOMETRIC_RGB ? "rgb" : "grey";
    for (const uint16_t kind : kinds)
        name += "-" + std::to_string(kind);
    image.setTags = [kinds](TIFF* tif) {
        tiff_test_files::require(TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, static_cast<int>(kinds.size()), kinds.data()),
                                 "ExtraSamples");
    };
    return tiff_test_files::writeTiff(dir.file(name + ".tif"), {image});
}

// An 8-bit RGBA TIFF whose one extra sample is of the given kind.
std::string rgbaTiff(const TempDir& dir, uint16_t kind)
{
    return extraSamplesTiff(dir, PHOTOMETRIC_RGB, {kind});
}

// A lossless WebP with alpha (WebP colour is never premultiplied).
std::string webpWithAlpha(const TempDir& dir)
{
    constexpr int WIDTH = 19;
    constexpr int HEIGHT = 7;
    std::vector<uint8_t> rgba(WIDTH * HEIGHT * 4);
    for (std::size_t i = 0; i < rgba.size(); ++i)
        rgba[i] = static_cast<uint8_t>(i * 37 + (i % 4 == 3 ? 128 : 0));
    uint8_t* encoded = nullptr;
    // A size of 0 means encoding failed. On success the encoder allocates the output buffer, which
    // WebPFree releases.
    const std::size_t size = WebPEncodeLosslessRGBA(rgba.data(), WIDTH, HEIGHT, WIDTH * 4, &encoded);
    tiff_test_files::require(size > 0, "WebP encoding");
    const std::string path = dir.file("alpha.webp");
    tiff_test_files::writeBytes(path, std::vector<uint8_t>(encoded, encoded + size));
    WebPFree(encoded);
    return path;
}

// An in-memory RGB view of `components` components with the alpha flag, and a "TIFF" node
// holding the kinds `extraSamples` when given.
std::shared_ptr<dravel::View> memoryRgb(uint8_t components, std::optional<std::vector<uint16_t>> extraSamples)
{
    // components is the total channel count: 4 is RGB with one extra, 5 is RGB with two extras.
    // The node path root/TIFF/ExtraSamples matches what the reader records, as checked in
    // TheReaderRecordsTheKindsOfExtraSamples.
    FrameSpec spec;
    spec.type = dravel::DataType(dravel::PrimitiveTypeId::UNSIGNED_INTEGER, components, 8);
    spec.interpretation = dravel::ImageInterpretation::RGB;
    spec.alpha = true;
    if (extraSamples) {
        spec.metadata = dravel::MetadataNodeFactory::create("root");
        auto tiff = dravel::MetadataNodeFactory::create("TIFF");
        tiff->addChild(dravel::MetadataNodeFactory::create(
            "ExtraSamples", dravel::VariantDataValueFactory::create(extraSamples->data(), extraSamples->size())));
        spec.metadata->addChild(tiff);
    }
    return frameView(spec);
}

// An in-memory RGBA view with the alpha flag, and a "TIFF" node holding `extraSamples` when given.
std::shared_ptr<dravel::View> memoryRgba(std::optional<uint16_t> extraSamples)
{
    if (!extraSamples)
        return memoryRgb(4, std::nullopt);
    return memoryRgb(4, std::vector<uint16_t>{*extraSamples});
}

// Writes `source` and checks the alpha kind declared, the alpha flag and the samples read back.
void expectAlphaKind(const std::shared_ptr<dravel::View>& source, const std::string& path, const std::string& kind)
{
    // Every directory written must declare the same kind, one per source frame. Pixels are
    // compared byte for byte, so the writer must not convert alpha between the associated and
    // unassociated forms.
    writeFile(source, path);
    const auto before = imageFramesOf(source);
    const auto after = readFrames(path);
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(extraSamplesOf(path), std::vector<std::string>(before.size(), kind));
    for (std::size_t i = 0; i < before.size(); ++i) {
        EXPECT_TRUE(after[i]->properties()->imageInfo().hasAlpha()) << "frame " << i;
        EXPECT_EQ(pixelsOf(after[i]), pixelsOf(before[i])) << "frame " << i;
    }
}

// Kind 2 (unassociated) is the default. Only an explicit record of 1 yields 1, and WebP sources
// give 2.
TEST(TiffWriterAlphaKind, UnassociatedUnlessTheSourceSaysAssociated)
{
    TempDir dir;
    const struct {
        const char* name;
        std::function<std::shared_ptr<dravel::View>()> source;
        const char* kind;
    } cases[] = {
        {"view without metadata", [] { return memoryRgba(std::nullopt); }, "2"},
        {"view with ExtraSamples 1", [] { return memoryRgba(EXTRASAMPLE_ASSOCALPHA); }, "1"},
        {"view with ExtraSamples 2", [] { return memoryRgba(EXTRASAMPLE_UNASSALPHA); }, "2"},
        {"TIFF with ExtraSamples 1", [&] { return readFile(rgbaTiff(dir, EXTRASAMPLE_ASSOCALPHA)); }, "1"},
        {"TIFF with ExtraSamples 2", [&] { return readFile(rgbaTiff(dir, EXTRASAMPLE_UNASSALPHA)); }, "2"},
        {"WebP with alpha", [&] { return webpExtractor().open(webpWithAlpha(dir), "WEBP", {}); }, "2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case writes to the same path, so each write replaces the previous file.
        expectAlphaKind(c.source(), dir.file("written.tif"), c.kind);
    }
}

TEST(TiffWriterAlphaKind, SeveralExtraSamplesKeepTheKindsRecorded)
{
    // Kept where the record gives one valid kind per extra component; otherwise the first extra
    // is the alpha (associated where the record's first kind says so) and the others unspecified.
    TempDir dir;
    // Traces of the fallback: {0,3} holds an invalid kind, so the first extra becomes the alpha,
    // unassociated because the first kind is 0, which gives "2,0". {1,2,2} has three kinds for two
    // extras and gives "1,0". {0,2} for one extra gives "2".
    const struct {
        const char* name;
        std::function<std::shared_ptr<dravel::View>()> source;
        const char* kinds;
    } cases[] = {
        {"RGB TIFF {1,0}", [&] { return readFile(extraSamplesTiff(dir, PHOTOMETRIC_RGB, {1, 0})); }, "1,0"},
        {"RGB TIFF {2,2}", [&] { return readFile(extraSamplesTiff(dir, PHOTOMETRIC_RGB, {2, 2})); }, "2,2"},
        {"RGB TIFF {0,2}", [&] { return readFile(extraSamplesTiff(dir, PHOTOMETRIC_RGB, {0, 2})); }, "0,2"},
        {"RGB TIFF {0,0}", [&] { return readFile(extraSamplesTiff(dir, PHOTOMETRIC_RGB, {0, 0})); }, "0,0"},
        {"RGB TIFF {2,1,0}", [&] { return readFile(extraSamplesTiff(dir, PHOTOMETRIC_RGB, {2, 1, 0})); }, "2,1,0"},
        {"grey TIFF {0,1}", [&] { return readFile(extraSamplesTiff(dir, PHOTOMETRIC_MINISBLACK, {0, 1})); }, "0,1"},
        {"grey TIFF {2,2}", [&] { return readFile(extraSamplesTiff(dir, PHOTOMETRIC_MINISBLACK, {2, 2})); }, "2,2"},
        {"view with {0,2}", [] { return memoryRgb(5, std::vector<uint16_t>{0, 2}); }, "0,2"},
        {"view with a kind 3", [] { return memoryRgb(5, std::vector<uint16_t>{0, 3}); }, "2,0"},
        {"view with 3 kinds for 2", [] { return memoryRgb(5, std::vector<uint16_t>{1, 2, 2}); }, "1,0"},
        {"view with 1 kind for 2", [] { return memoryRgb(5, std::vector<uint16_t>{2}); }, "2,0"},
        {"view with 2 kinds for 1", [] { return memoryRgb(4, std::vector<uint16_t>{0, 2}); }, "2"},
        {"view without record", [] { return memoryRgb(5, std::nullopt); }, "2,0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto source = c.source();
        const std::string path = dir.file("written.tif");
        writeFile(source, path);
        EXPECT_EQ(extraSamplesOf(path), std::vector<std::string>{c.kinds});
        // Only the first frame's pixels are compared.
        EXPECT_EQ(pixelsOf(readFrames(path)[0]), pixelsOf(imageFramesOf(source)[0]));
    }
}

// The reader records the kind as a UINT16 node. A default Directory has no extra samples, so it
// gets no such node.
TEST(TiffWriterAlphaKind, TheReaderRecordsTheKindsOfExtraSamples)
{
    TempDir dir;
    for (const uint16_t kind : {EXTRASAMPLE_ASSOCALPHA, EXTRASAMPLE_UNASSALPHA}) {
        const auto frame = readFrames(rgbaTiff(dir, kind))[0];
        const auto node = dravel::MetadataNodeHelper::getNode(frame->metadata(), "TIFF/ExtraSamples");
        ASSERT_TRUE(node);
        EXPECT_EQ(node->value()->dataType(), dravel::DataType(dravel::DataTypeId::UINT16));
        EXPECT_EQ(dravel::VariantDataValueConverter::toInt64(node->value()), kind);
    }
    const auto grey = readFrames(tiff_test_files::writeTiff(dir.file("grey.tif"), {tiff_test_files::Directory{}}))[0];
    EXPECT_FALSE(dravel::MetadataNodeHelper::getNode(grey->metadata(), "TIFF/ExtraSamples"));
}

TEST(TiffWriterAlphaKind, CorpusFilesKeepTheirKind)
{
    // Corpus files are optional: each missing case is skipped, and the whole test is skipped only
    // when none of them exists.
    const fs::path folder = fs::path(SORVEX_CORPUS_DIR) / "image-tiff" / "images" / "seq";
    const struct {
        const char* file;
        const char* kind;
    } cases[] = {
        {"seq-4c-8b-rgba-unassoc-50969cda.tiff", "2"},
        {"seq-4c-8b-rgba-50969cda.tiff", "1"},
    };
    TempDir dir;
    int found = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const fs::path source = folder / c.file;
        if (!fs::exists(source)) {
            std::cout << "corpus file not found, case skipped: " << source << "\n";
            continue;
        }
        ++found;
        expectAlphaKind(readFile(source.string()), dir.file("converted.tif"), c.kind);
    }
    if (found == 0)
        GTEST_SKIP() << "corpus files not found in " << folder;
}

} // namespace
