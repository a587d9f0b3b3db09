// The metadata tree, image information and calibration of a TIFF frame.

#include "frame_Fixtures.h"

#include <dravel/MetadataNode.h>
#include <dravel/Properties.h>
#include <dravel/VariantDataValue.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace frame_test;

namespace {

// Collects the keys of the direct children in iteration order; the tests compare that order.
std::vector<std::string> childKeys(const std::shared_ptr<const dravel::MetadataNode>& node)
{
    std::vector<std::string> keys;
    for (const auto& child : *node) keys.push_back(child->key());
    return keys;
}

// Writes meta.tif into `dir` with the given extra tags and returns frame 0. The opened file is
// handed back through `file`, held by the caller. `layout` is taken by value, so setting extraTags
// leaves the caller's layout unchanged.
std::shared_ptr<StandardTiffFrameExtractor> frameWith(TempDir& dir, OpenedFile& file, const std::function<void(TIFF*)>& tags,
                                                      Layout layout = Layout{}, const Image& image = patternImage(4, 3, 1, 8))
{
    layout.extraTags = tags;
    file = openFile(writeTiff(dir.file("meta.tif"), image, layout));
    return file.frame();
}

} // namespace

TEST(FrameMetadataTest, TiffBranchInLibraryOrderWithOrientationFirst)
{
    TempDir dir;
    OpenedFile file;
    auto frame = frameWith(dir, file, [](TIFF* tif) {
        // RIGHTTOP is orientation code 6. It is set before the other tags here, yet the test
        // expects it first among the keys.
        TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_RIGHTTOP);
        TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, "a description");
        TIFFSetField(tif, TIFFTAG_DOCUMENTNAME, "a document");
        TIFFSetField(tif, TIFFTAG_SOFTWARE, "sorvex tests");
    });
    auto root = frame->metadata();
    ASSERT_TRUE(root);
    EXPECT_EQ(root->key(), "root");
    // No EXIF directory is written, so TIFF is the only branch.
    EXPECT_EQ(childKeys(root), std::vector<std::string>({"TIFF"}));
    auto tiff = root->child("TIFF");
    // DocumentName (269) is known to libtiff but not registered: named by libtiff.
    EXPECT_EQ(childKeys(tiff), std::vector<std::string>({"Orientation", "DocumentName", "ImageDescription", "Software"}));
    // The orientation is stored as an INT16 holding 6.
    EXPECT_EQ(dravel::VariantDataValueConverter::toInt16(tiff->child("Orientation")->value()), 6);
    EXPECT_EQ(tiff->child("Orientation")->value()->dataType(), dravel::DataType(dravel::DataTypeId::INT16));
    EXPECT_EQ(dravel::VariantDataValueConverter::toString(tiff->child("ImageDescription")->value()), "a description");
    EXPECT_EQ(dravel::VariantDataValueConverter::toString(tiff->child("DocumentName")->value()), "a document");
}

TEST(FrameMetadataTest, UnknownTagsBecomeAnonymousNodes)
{
    TempDir dir;
    OpenedFile file;
    // Known to the writing handle only: the reader meets it without a definition.
    auto frame = frameWith(dir, file, [](TIFF* tif) {
        // Tag 65432 is defined as a variable-count LONG, and only on the writing handle.
        static const TIFFFieldInfo info[] = {{65432, -1, -1, TIFF_LONG, FIELD_CUSTOM, 1, 1, const_cast<char*>("Private")}};
        TIFFMergeFieldInfo(tif, info, 1);
        const uint32_t values[] = {1, 2, 3};
        TIFFSetField(tif, 65432, 3, values);
    });
    auto tiff = frame->metadata()->child("TIFF");
    // The reader names a tag it has no definition for "Tag " followed by its number, and still
    // keeps all three values.
    auto node = tiff->child("Tag 65432");
    ASSERT_TRUE(node);
    ASSERT_EQ(node->value()->elementCount(), 3u);
}

TEST(FrameMetadataTest, ExifBranchAndReadsFromTheFrameDirectoryAfterwards)
{
    TempDir dir;
    const std::string path = dir.file("exif.tif");
    const Image image = patternImage(6, 4, 1, 8);
    tiff_test_files::Directory withExif = directoryOf(image, Layout{});
    // These two tags go into an EXIF directory written alongside directory 0.
    withExif.setExifTags = [](TIFF* tif) {
        TIFFSetField(tif, EXIFTAG_EXPOSURETIME, 0.125);
        TIFFSetField(tif, EXIFTAG_FNUMBER, 2.8);
    };
    tiff_test_files::writeTiff(path, {withExif});
    auto file = openFile(path);
    auto frame = file.frame();
    auto root = frame->metadata();
    // The EXIF branch follows the TIFF branch.
    EXPECT_EQ(childKeys(root), std::vector<std::string>({"TIFF", "EXIF"}));
    auto exif = root->child("EXIF");
    EXPECT_EQ(childKeys(exif), std::vector<std::string>({"ExposureTime", "FNumber"}));
    EXPECT_FLOAT_EQ(static_cast<float>(dravel::VariantDataValueConverter::toDouble(exif->child("ExposureTime")->value())), 0.125f);
    // ExifIFD is read by the frame itself, never as a node.
    EXPECT_FALSE(root->child("TIFF")->hasChild("ExifIFD"));
    // After the EXIF directory has been read for the metadata, pixel reads still come from the
    // frame's own directory.
    EXPECT_EQ(readAll(*frame), expectedBytes(image, 8, false));
}

TEST(FrameMetadataTest, BrokenExifOffsetFailsTheFrame)
{
    TempDir dir;
    OpenedFile file;
    // The message keeps libtiff's cause.
    const std::string message = errorOf([&] {
        // The offset points far past the end of this small file.
        frameWith(dir, file, [](TIFF* tif) { TIFFSetField(tif, TIFFTAG_EXIFIFD, uint64_t(0xFFFFFF00)); });
    });
    // rfind at position 0 checks for a prefix; the rest of the message is libtiff's own text.
    EXPECT_EQ(message.rfind("Impossible to open EXIF directory - TIFF Error in ", 0), 0u) << message;
}

namespace {

// The extender that was installed before the test, so it can be chained and then restored.
TIFFExtendProc g_previousExtender = nullptr;

// Defines ExposureTime in every main directory as an array of doubles: a libtiff other than this
// one may define a registered tag otherwise than the registry's row does.
void exposureTimeAsDoubles(TIFF* tif)
{
    // The previous extender runs first, so its definitions stay in place.
    if (g_previousExtender) g_previousExtender(tif);
    static const TIFFFieldInfo info[] = {
        {33434, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_DOUBLE, FIELD_CUSTOM, 1, 1, const_cast<char*>("ExposureTimes")}};
    TIFFMergeFieldInfo(tif, info, 1);
}

} // namespace

TEST(FrameMetadataTest, RegisteredTagsThatLibtiffDefinesOtherwiseAreReadByTheirDefinition)
{
    g_previousExtender = TIFFSetTagExtender(exposureTimeAsDoubles);
    // A shared_ptr holding null with a custom deleter acts as a scope guard. Its deleter still
    // runs at scope exit, including after a failed ASSERT, and puts the previous extender back.
    const std::shared_ptr<void> restoreExtender(nullptr, [](void*) { TIFFSetTagExtender(g_previousExtender); });
    TempDir dir;
    OpenedFile file;
    auto frame = frameWith(dir, file, [](TIFF* tif) {
        const double times[] = {0.5, 0.25};
        TIFFSetField(tif, 33434, 2, times);
    });
    // The node keeps the name ExposureTime, while its type and count follow libtiff's definition:
    // DOUBLE, two elements.
    auto node = frame->metadata()->child("TIFF")->child("ExposureTime");
    ASSERT_TRUE(node);
    EXPECT_EQ(node->value()->dataType().id(), dravel::DataTypeId::DOUBLE);
    ASSERT_EQ(node->value()->elementCount(), 2u);
    EXPECT_EQ(static_cast<const double*>(node->value()->data())[1], 0.25);
}

namespace {

// One image and layout together with the image information expected from them.
struct InfoCase {
    const char* name;
    Image image;
    Layout layout;
    dravel::ImageInterpretation interpretation;
    uint8_t bitDepth;
    std::pair<double, double> range;
    bool alpha;
};

// A Layout with depth, photometric and sample format set, and optional extra tags.
Layout layoutOf(int bits, uint16_t photometric, uint16_t sampleFormat = SAMPLEFORMAT_UINT,
                std::function<void(TIFF*)> tags = nullptr)
{
    Layout layout;
    layout.bitsPerSample = static_cast<uint16_t>(bits);
    layout.photometric = photometric;
    layout.sampleFormat = sampleFormat;
    layout.extraTags = std::move(tags);
    return layout;
}

} // namespace

TEST(FrameImageInfoTest, InterpretationDepthRangeAndAlpha)
{
    using I = dravel::ImageInterpretation;
    Layout palette = layoutOf(8, PHOTOMETRIC_PALETTE, SAMPLEFORMAT_UINT, [](TIFF* tif) {
        std::vector<uint16_t> map(256, 0);
        // The colour map has 256 entries per channel, all zero, one per 8-bit index. The frame
        // reports palette images as 16-bit RGB.
        TIFFSetField(tif, TIFFTAG_COLORMAP, map.data(), map.data(), map.data());
    });
    // These arrays are captured by reference in the lambdas below. writeTiff uses them in the
    // loop, while they are still in scope.
    const uint16_t associatedAlpha[] = {EXTRASAMPLE_ASSOCALPHA};
    const uint16_t unspecified[] = {EXTRASAMPLE_UNSPECIFIED};
    const uint16_t twoExtras[] = {EXTRASAMPLE_ASSOCALPHA, EXTRASAMPLE_UNSPECIFIED};
    const std::vector<InfoCase> cases = {
        {"gray8", patternImage(4, 3, 1, 8), layoutOf(8, PHOTOMETRIC_MINISBLACK), I::GRAYSCALE, 8, {0, 255}, false},
        {"sminmax", patternImage(4, 3, 1, 8), layoutOf(8, PHOTOMETRIC_MINISBLACK, SAMPLEFORMAT_UINT, [](TIFF* tif) {
             // SMin and SMax together become the range {10, 200}.
             TIFFSetField(tif, TIFFTAG_SMINSAMPLEVALUE, 10.0);
             TIFFSetField(tif, TIFFTAG_SMAXSAMPLEVALUE, 200.0);
         }), I::GRAYSCALE, 8, {10, 200}, false},
        {"gray12 with smax", patternImage(4, 3, 1, 12), layoutOf(12, PHOTOMETRIC_MINISBLACK, SAMPLEFORMAT_UINT, [](TIFF* tif) {
             // With only SMaxSampleValue set, the range stays the full 12-bit 0 to 4095.
             TIFFSetField(tif, TIFFTAG_SMAXSAMPLEVALUE, 100.0);
         }), I::GRAYSCALE, 12, {0, 4095}, false},
        {"signed12", patternImage(4, 3, 1, 12), layoutOf(12, PHOTOMETRIC_MINISBLACK, SAMPLEFORMAT_INT), I::GRAYSCALE, 12, {-2048, 2047}, false},
        {"bilevel white is zero", patternImage(4, 3, 1, 1), layoutOf(1, PHOTOMETRIC_MINISWHITE), I::BINARY, 1, {0, 1}, false},
        {"white is zero sminmax", patternImage(4, 3, 1, 8), layoutOf(8, PHOTOMETRIC_MINISWHITE, SAMPLEFORMAT_UINT, [](TIFF* tif) {
             // White-is-zero inverts the range: 255 - 200 = 55 and 255 - 10 = 245.
             TIFFSetField(tif, TIFFTAG_SMINSAMPLEVALUE, 10.0);
             TIFFSetField(tif, TIFFTAG_SMAXSAMPLEVALUE, 200.0);
         }), I::GRAYSCALE, 8, {55, 245}, false},
        {"palette", patternImage(4, 3, 1, 8), palette, I::RGB, 16, {0, 65535}, false},
        {"cmyk", patternImage(4, 3, 4, 8), layoutOf(8, PHOTOMETRIC_SEPARATED), I::CMYK, 8, {0, 255}, false},
        {"inkset 2", patternImage(4, 3, 4, 8), layoutOf(8, PHOTOMETRIC_SEPARATED, SAMPLEFORMAT_UINT, [](TIFF* tif) {
             // A multi-ink set makes the interpretation UNKNOWN, not CMYK.
             TIFFSetField(tif, TIFFTAG_INKSET, INKSET_MULTIINK);
         }), I::UNKNOWN, 8, {0, 255}, false},
        {"rgba", patternImage(4, 3, 4, 8), layoutOf(8, PHOTOMETRIC_RGB, SAMPLEFORMAT_UINT, [&](TIFF* tif) {
             // One associated-alpha sample sets hasAlpha.
             TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, associatedAlpha);
         }), I::RGB, 8, {0, 255}, true},
        {"rgb + unspecified", patternImage(4, 3, 4, 8), layoutOf(8, PHOTOMETRIC_RGB, SAMPLEFORMAT_UINT, [&](TIFF* tif) {
             // An unspecified extra sample is not alpha.
             TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, unspecified);
         }), I::RGB, 8, {0, 255}, false},
        {"rgb + two extras", patternImage(4, 3, 5, 8), layoutOf(8, PHOTOMETRIC_RGB, SAMPLEFORMAT_UINT, [&](TIFF* tif) {
             // With two extra samples, hasAlpha stays false even though the first is associated
             // alpha.
             TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 2, twoExtras);
         }), I::RGB, 8, {0, 255}, false},
        {"ycbcr", patternImage(4, 4, 3, 8), layoutOf(8, PHOTOMETRIC_YCBCR, SAMPLEFORMAT_UINT, [](TIFF* tif) {
             // Subsampling 1, 1 keeps every chroma sample; the interpretation is YCC.
             TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, 1, 1);
         }), I::YCC, 8, {0, 255}, false},
        {"cielab", patternImage(4, 3, 3, 8), layoutOf(8, PHOTOMETRIC_CIELAB), I::UNKNOWN, 8, {0, 255}, false},
    };
    for (const InfoCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        auto file = openFile(writeTiff(dir.file("info.tif"), c.image, c.layout));
        // Each case writes its own file and reads the properties of frame 0.
        auto info = file.frame()->properties()->imageInfo();
        EXPECT_EQ(info.interpretation(), c.interpretation);
        EXPECT_EQ(info.bitDepth(), c.bitDepth);
        EXPECT_EQ(info.valueRange(), c.range);
        EXPECT_EQ(info.hasAlpha(), c.alpha);
    }
}

TEST(FrameImageInfoTest, MaskImagesAreRefused)
{
    TempDir dir;
    // A one-bit mask image is refused at frame construction.
    auto file = openFile(writeTiff(dir.file("mask.tif"), patternImage(8, 2, 1, 1), layoutOf(1, PHOTOMETRIC_MASK)));
    EXPECT_EQ(errorOf([&] { file.frame(); }), "Mask images are not supported");
}

TEST(FrameCalibrationTest, SpacingAndUnitFromResolutionTags)
{
    struct Case {
        const char* name;
        std::function<void(TIFF*)> tags;
        dravel::Vector3d spacing;
        std::string unit;
    };
    // Without resolution tags (the "none" case), spacing is 1 and the unit is still "in". The
    // third spacing is 1 in every case.
    const std::vector<Case> cases = {
        {"300 dpi", [](TIFF* tif) {
             // 300 dots per inch gives a spacing of 1/300 inch.
             TIFFSetField(tif, TIFFTAG_XRESOLUTION, 300.0);
             TIFFSetField(tif, TIFFTAG_YRESOLUTION, 300.0);
             TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
         }, {1.0 / 300.0, 1.0 / 300.0, 1.0}, "in"},
        {"none", nullptr, {1.0, 1.0, 1.0}, "in"},
        {"no unit", [](TIFF* tif) {
             // Resolutions 4 and 2 give spacings 0.25 and 0.5, and RESUNIT_NONE gives an empty
             // unit.
             TIFFSetField(tif, TIFFTAG_XRESOLUTION, 4.0);
             TIFFSetField(tif, TIFFTAG_YRESOLUTION, 2.0);
             TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_NONE);
         }, {0.25, 0.5, 1.0}, ""},
        {"centimetre, zero x", [](TIFF* tif) {
             // A zero x resolution gives spacing 1 rather than 1/0; y at 10 per centimetre gives
             // 0.1 cm.
             TIFFSetField(tif, TIFFTAG_XRESOLUTION, 0.0);
             TIFFSetField(tif, TIFFTAG_YRESOLUTION, 10.0);
             TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_CENTIMETER);
         }, {1.0, 0.1, 1.0}, "cm"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        OpenedFile file;
        auto calibration = frameWith(dir, file, c.tags)->properties()->calibration();
        // The tolerance of 1e-7 absorbs rounding in 1/300.
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(calibration.spacing()[i], c.spacing[i], 1e-7);
        EXPECT_EQ(calibration.unit(), c.unit);
        EXPECT_EQ(calibration.origin(), dravel::Vector3d({0.0, 0.0, 0.0}));
    }
}
