// Tests of the loaded TIFF reader's entry object: identity, refusals, images, multi-images, Zelvar, Ostrik.
#include "extractor_LogCapture.h"
#include "plugin_TestSupport.h"
#include "zelvar_Fixtures.h"

#include <dravel/Error.h>
#include <dravel/Extensions.h>
#include <dravel/Factories.h>
#include <dravel/MetadataNode.h>
#include <dravel/Region.h>
#include <dravel/View.h>
#include <sorvex/Errors.h>
#include <sorvex/OptionMap.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

using namespace zelvar_test;

namespace {

// Every test here goes through the same loaded plug-in instance.
sorvex::ExtractorPlugin& plugin()
{
    return LoadedTiffPlugin::instance().extractor();
}

// The three sources a caller can give.
enum class Source { PATH, STREAM, STORAGE };

// STORAGE wraps the opened file stream in random access, so the three sources read the same bytes
// through different entry points.
std::shared_ptr<dravel::View> openAs(Source source, const std::string& path, const std::string& format,
                                     const sorvex::OptionMap& options = sorvex::OptionMap())
{
    switch (source) {
    case Source::PATH:
        return plugin().open(path, format, options);
    case Source::STREAM:
        return plugin().open(dravel::StreamAccessFactory::openFileRead(path), format, options);
    case Source::STORAGE:
        return plugin().open(dravel::RandomAccessFactory::fromStream(dravel::StreamAccessFactory::openFileRead(path)),
                             format, options);
    }
    return nullptr;
}

// The buffer holds width x height elements of the frame's byte count. For example, a 5 x 4 UINT8
// frame needs 20 bytes, filled by one read of the whole region.
std::vector<uint8_t> readAll(const std::shared_ptr<dravel::ImageView>& frame)
{
    std::vector<uint8_t> pixels(frame->shape()[0] * frame->shape()[1] * frame->dataType().byteCount());
    frame->readRegion(dravel::RegionXu64::createFullRegion(frame->shape()), pixels.data());
    return pixels;
}

// Rows go outermost and x innermost, the order the full-region read is compared in; each value
// comes from sampleAt for this directory's index.
std::vector<uint8_t> expectedPixels(const Directory& dir, size_t index)
{
    std::vector<uint8_t> pixels;
    for (uint32_t y = 0; y < dir.length; ++y)
        for (uint32_t x = 0; x < dir.width; ++x)
            pixels.push_back(sampleAt(x, y, dir.width, index));
    return pixels;
}

// Points the next-directory offset of a little-endian classic TIFF's first directory past the end.
void pointSecondDirectoryPastTheEnd(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    in.close();
    // 'I' marks a little-endian file. Bytes 4 to 7 give the first directory's offset; the
    // directory starts with a 2-byte entry count.
    ASSERT_EQ(bytes[0], 'I');
    uint32_t ifd = 0;
    std::memcpy(&ifd, &bytes[4], 4);
    uint16_t entries = 0;
    std::memcpy(&entries, &bytes[ifd], 2);
    // The next-directory offset follows the 12-byte entries. With 10 entries at offset 8, it sits
    // at 8 + 2 + 120 = 130; it is set 1000 bytes past the end.
    const uint32_t next = uint32_t(bytes.size()) + 1000;
    std::memcpy(&bytes[ifd + 2 + 12 * entries], &next, 4);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

class TiffPlugin : public ::testing::Test {
protected:
    // Each test gets its own temporary folder for the files it writes.
    TempDir m_dir;
};

} // namespace

TEST_F(TiffPlugin, AnswersItsIdentity)
{
    auto& extractor = plugin();
    // The API number, name, version, formats and extension map are checked exactly, so changing
    // any one of them fails this test.
    EXPECT_EQ(extractor.api(), 2u);
    EXPECT_EQ(extractor.name(), "TiffPlugin");
    EXPECT_EQ(extractor.version(), sorvex::PluginVersion(4, 2, 0));
    EXPECT_EQ(extractor.supportedFormats(), (sorvex::Plugin::StringSet{"TIFF", "OME-TIFF"}));
    EXPECT_EQ(extractor.extensionMap(), (sorvex::Plugin::StringMap{{"tif", "TIFF"}, {"tiff", "TIFF"}, {"gain", "TIFF"},
                                                                     {"tf2", "TIFF"}, {"tf8", "TIFF"}, {"btf", "TIFF"}}));
}

TEST_F(TiffPlugin, RefusesFormatsItDoesNotServeBeforeLookingAtTheSource)
{
    const auto path = m_dir.file("one.tif");
    writeTiff(path, {Directory{}});
    // Format names must match exactly, so lower case, mixed case, another format and the empty
    // name are all refused.
    for (const std::string format : {"tiff", "tif", "Tiff", "OME-tiff", "WEBP", ""}) {
        for (const auto source : {Source::PATH, Source::STREAM, Source::STORAGE}) {
            try {
                openAs(source, path, format);
                ADD_FAILURE() << "opened as " << format;
            } catch (const sorvex::UnsupportedFormat& e) {
                EXPECT_EQ(std::string(e.what()), "Format " + format + " not supported by the plugin TiffPlugin");
            }
        }
        // Null sources still give UnsupportedFormat, which shows the format is checked before the
        // source.
        EXPECT_THROW(plugin().open(std::shared_ptr<dravel::StreamAccess>(), format, {}), sorvex::UnsupportedFormat);
        EXPECT_THROW(plugin().open(std::shared_ptr<dravel::RandomAccess>(), format, {}), sorvex::UnsupportedFormat);
    }
}

TEST_F(TiffPlugin, RefusesMissingOrUnreadableSources)
{
    // The inner catch checks the message and rethrows, so EXPECT_THROW also checks that the type
    // is InvalidArgument.
    EXPECT_THROW(
        try { plugin().open(std::shared_ptr<dravel::StreamAccess>(), "TIFF", {}); } catch (const dravel::InvalidArgument& e) {
            EXPECT_STREQ(e.what(), "Bad input storage");
            throw;
        },
        dravel::InvalidArgument);
    EXPECT_EQ(errorOf([] { plugin().open(std::shared_ptr<dravel::RandomAccess>(), "OME-TIFF", {}); }), "Bad input storage");

    const auto path = m_dir.file("write-only.tif");
    writeTiff(path, {Directory{}});
    const auto writeOnly = dravel::StreamAccessFactory::openFileWrite(m_dir.file("other.tif"));
    // A stream opened only for writing is refused before any TIFF reading starts.
    EXPECT_EQ(errorOf([&] { plugin().open(writeOnly, "TIFF", {}); }), "Input DataAccess is not readable");

    // Not a TIFF file: libtiff's own report.
    const auto text = dravel::StreamAccessFactory::fromBytes({'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'});
    // The eleven bytes of text are passed to libtiff, and its error text comes back with the TIFF
    // Error in prefix.
    EXPECT_EQ(errorOf([&] { plugin().open(text, "TIFF", {}); }).rfind("TIFF Error in ", 0), 0u);
    EXPECT_EQ(errorOf([&] { plugin().open(m_dir.file("missing.tif"), "TIFF", {}); }).rfind("TIFF Error in ", 0), 0u);
}

TEST_F(TiffPlugin, OneDirectoryGivesAnImageFromEverySource)
{
    const auto path = m_dir.file("one.tif");
    const Directory dir = sized(5, 4);
    writeTiff(path, {dir});
    struct Case {
        Source source;
        dravel::ViewDataOrigin origin;
    };
    // Only a path gives DRIVE as the data origin; streams and random access give UNKNOWN.
    for (const auto& c : {Case{Source::PATH, dravel::ViewDataOrigin::DRIVE}, Case{Source::STREAM, dravel::ViewDataOrigin::UNKNOWN},
                          Case{Source::STORAGE, dravel::ViewDataOrigin::UNKNOWN}}) {
        // The format name plays no part in reading.
        const auto view = openAs(c.source, path, "OME-TIFF");
        ASSERT_TRUE(dravel::ImageViewProvider::isImage(view));
        const auto image = dravel::ImageViewProvider::toImage(view);
        EXPECT_EQ(readAll(image), expectedPixels(dir, 0));

        // The multi-frame view it was taken from is gone; its origin record stays as the parent.
        const auto origin = image->viewOrigin();
        EXPECT_EQ(origin->displayName(), "TiffPlugin frame Extractor");
        EXPECT_EQ(origin->dataOrigin(), c.origin);
        // The frame's origin has a single parent, the record of the whole-file extractor.
        ASSERT_EQ(origin->parentCount(), 1u);
        EXPECT_EQ(origin->parent(0)->displayName(), "TiffPlugin Extractor");
        EXPECT_EQ(origin->parent(0)->dataOrigin(), c.origin);
    }
}

TEST_F(TiffPlugin, SeveralDirectoriesGiveAMultiImage)
{
    const auto path = m_dir.file("two.tif");
    const std::vector<Directory> dirs{sized(5, 4), sized(3, 7)};
    writeTiff(path, dirs);
    for (const auto source : {Source::PATH, Source::STREAM, Source::STORAGE}) {
        const auto view = openAs(source, path, "TIFF");
        ASSERT_TRUE(dravel::MultiImageViewProvider::isMultiImage(view));
        const auto multi = dravel::MultiImageViewProvider::toMultiImage(view);
        EXPECT_EQ(multi->frameCount(), 2u);
        EXPECT_FALSE(multi->metadata());
        // As with a single image, only a path-opened multi-image gives DRIVE.
        EXPECT_EQ(multi->viewOrigin()->dataOrigin(),
                  source == Source::PATH ? dravel::ViewDataOrigin::DRIVE : dravel::ViewDataOrigin::UNKNOWN);
        const auto second = multi->frame(1);
        // Asking for frame 1 again returns the same pointer, so frames are kept once made.
        EXPECT_EQ(multi->frame(1), second);
        EXPECT_EQ(readAll(second), expectedPixels(dirs[1], 1));
        EXPECT_EQ(readAll(multi->frame(0)), expectedPixels(dirs[0], 0));
        // With two directories, index 2 is past the last frame and is refused.
        EXPECT_EQ(errorOf([&] { multi->frame(2); }), "Impossible to open frame");
    }
}

TEST_F(TiffPlugin, DamagedSecondDirectoryFailsTheOpen)
{
    const auto path = m_dir.file("damaged.tif");
    writeTiff(path, {Directory{}});
    // The file keeps one valid directory, but its next pointer now leads past the end of the file.
    pointSecondDirectoryPastTheEnd(path);
    // Only path and stream are checked here; both must fail with libtiff's error rather than open
    // the first frame.
    for (const auto source : {Source::PATH, Source::STREAM})
        EXPECT_EQ(errorOf([&] { openAs(source, path, "TIFF"); }).rfind("TIFF Error in ", 0), 0u);
}

TEST_F(TiffPlugin, ReadsZelvarAndOstrikCalibrations)
{
    const auto path = m_dir.file("zelvar.tif");
    Directory zelvar;
    zelvar.zelvarXml = zelvarXml(R"(<PixelSize><X unit="nm">2</X><Y unit="nm">3</Y></PixelSize><Offset><X>7</X><Y>8</Y></Offset>)");
    // Also an OME description: the Zelvar test comes first.
    zelvar.description = R"(<?xml version="1.0"?><OME xmlns="http://www.openmicroscopy.org/Schemas/OME/2016-06"/>)";
    writeTiff(path, {zelvar});
    const auto image = dravel::ImageViewProvider::toImage(plugin().open(path, "TIFF", {}));
    ASSERT_TRUE(image);
    const auto& calibration = image->properties()->calibration();
    // The X and Y spacing come from the Zelvar PixelSize; Z stays at 1.
    EXPECT_EQ(calibration.spacing(), (dravel::Vector3d{2.0, 3.0, 1.0}));
    // The X and Y origin come from the Offset element; Z stays at 0.
    EXPECT_EQ(calibration.origin(), (dravel::Vector3d{7.0, 8.0, 0.0}));
    EXPECT_EQ(calibration.unit(), "nm");

    const auto ostrikPath = m_dir.file("ostrik.tif");
    Directory ostrik;
    // The Ostrik XML is stored in the same tag field as the Zelvar XML.
    ostrik.zelvarXml = ostrikXml(R"(<pixelWidth unit="um">0.5</pixelWidth><pixelHeight unit="um">0.25</pixelHeight>)");
    writeTiff(ostrikPath, {ostrik});
    const auto ostrikImage = dravel::ImageViewProvider::toImage(plugin().open(ostrikPath, "TIFF", {}));
    ASSERT_TRUE(ostrikImage);
    EXPECT_EQ(ostrikImage->properties()->calibration().spacing(), (dravel::Vector3d{0.5, 0.25, 1.0}));
    EXPECT_EQ(ostrikImage->spatialUnit(), "um");
}

TEST_F(TiffPlugin, LaterZelvarFramesSeeTheOptionsGivenAtOpen)
{
    const auto path = m_dir.file("zelvar-frames.tif");
    Directory first;
    first.zelvarXml = zelvarXml(R"(<PixelSize><X unit="m">2</X><Y unit="m">3</Y></PixelSize>)");
    Directory second;
    second.zelvarXml = zelvarXml(R"(<PixelSize><X unit="m">4</X><Y unit="m">5</Y></PixelSize>)");
    writeTiff(path, {first, second});

    std::shared_ptr<dravel::MultiImageView> multi;
    {
        sorvex::OptionMap options;
        options.setBool("expand_zelvar", true);
        multi = dravel::MultiImageViewProvider::toMultiImage(plugin().open(dravel::StreamAccessFactory::openFileRead(path), "TIFF", options));
    }
    ASSERT_TRUE(multi);
    const auto frame = multi->frame(1);
    // With expand_zelvar set, the frame's metadata carries a ZELVAR node whose RAW child holds the
    // tag text.
    const auto zelvarNode = frame->metadata()->child("ZELVAR");
    ASSERT_TRUE(zelvarNode);
    // RAW matches the second directory's XML, not the first's, so frame 1 reads its own tag.
    EXPECT_EQ(dravel::VariantDataValueConverter::toString(zelvarNode->child("RAW")->value()), *second.zelvarXml);
    // The spacing 4 and 5 also come from the second directory.
    EXPECT_EQ(frame->properties()->calibration().spacing(), (dravel::Vector3d{4.0, 5.0, 1.0}));
}

TEST_F(TiffPlugin, MalformedZelvarXmlReadsAsOrdinaryTiffAfterOneWarning)
{
    const auto path = m_dir.file("malformed.tif");
    Directory dir;
    // BinaryResult is never closed, so the XML is not well formed.
    dir.zelvarXml = "<Metadata><BinaryResult></Metadata>";
    dir.description = "plain text";
    writeTiff(path, {dir});

    LogCapture log(LoadedTiffPlugin::instance().logger());
    const auto image = dravel::ImageViewProvider::toImage(plugin().open(path, "TIFF", {}));
    ASSERT_TRUE(image);
    // The image opens with the cm unit expected of a plain TIFF, not a Zelvar unit.
    EXPECT_EQ(image->spatialUnit(), "cm");
    // The malformed text is still kept in the TIFF metadata under its tag name.
    EXPECT_TRUE(image->metadata()->child("TIFF")->hasChild("ZELVARMetadataXML"));
    const auto lines = log.lines();
    // Exactly one warning with this prefix must be logged, neither none nor a repeat.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.rfind("warning: ZELVARMetadataXML tag is not well formed - ", 0) == 0; }),
              1);
}
