// The directory the TIFF writer makes of each frame: photometric fields, extra samples,
// resolution, page fields, metadata tags and EXIF sub-directories.

#include "extractor_LogCapture.h"
#include "writer_Support.h"

#include "TiffTagRegistry.h"

#include <dravel/MetadataNode.h>
#include <dravel/VariantDataValue.h>

#include <tiffio.h>

#include <limits>
#include <optional>
#include <stdexcept>

namespace {

using namespace writer_test;
using dravel::DataTypeId;
using dravel::ImageInterpretation;
using dravel::MetadataNodeFactory;
using dravel::VariantDataValueFactory;

// Fields of one directory as libtiff reads them; "-" for an absent field.
struct Fields {
    // Checks the directory TiffWriter writes for each frame, read back three ways: through libtiff
    // into Fields, through the plugin's own reader (readFrames), and through tifffile when it is
    // present. Fields keeps every value as a string, with "-" for an absent field, so one
    // EXPECT_EQ shows both presence and value. fieldsOf walks every directory of a file, and its
    // stream variant first copies the in-memory buffer to a file. The tests cover photometric and
    // extra-sample fields, resolution units, page fields, registry tags with the warnings caught
    // by LogCapture, EXIF sub-directories, and rationals checked on raw bytes by storedRational.
    std::string photometric = "-";
    std::string bits = "-";
    std::string samplesPerPixel = "-";
    std::string sampleFormat = "-";
    std::string extraSamples = "-";
    std::string subfileType = "-";
    std::string page = "-";
    std::string orientation = "-";
    std::string resolutionUnit = "-";
    std::string software = "-";
    bool hasExif = false;
};

// Reads the current directory first, then TIFFReadDirectory advances until it returns 0. Right
// after TIFFOpen this lists directories 0, 1, and so on, in file order.
std::vector<Fields> fieldsOf(TIFF* tif)
{
    std::vector<Fields> all;
    do {
        Fields f;
        // The same variables serve every field. A field is copied into Fields only when
        // TIFFGetField succeeds, so an absent one keeps "-".
        uint16_t value = 0;
        uint16_t second = 0;
        uint32_t value32 = 0;
        if (TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &value))
            f.photometric = std::to_string(value);
        if (TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &value))
            f.bits = std::to_string(value);
        if (TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &value))
            f.samplesPerPixel = std::to_string(value);
        if (TIFFGetField(tif, TIFFTAG_SAMPLEFORMAT, &value))
            f.sampleFormat = std::to_string(value);
        uint16_t* extra = nullptr;
        // ExtraSamples comes as a count and a pointer to libtiff's array. Two entries 2 and 0
        // become "2,0", and a count of 0 leaves "-".
        if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &value, &extra) && value > 0) {
            f.extraSamples.clear();
            for (uint16_t i = 0; i < value; ++i)
                f.extraSamples += (i ? "," : "") + std::to_string(extra[i]);
        }
        if (TIFFGetField(tif, TIFFTAG_SUBFILETYPE, &value32))
            f.subfileType = std::to_string(value32);
        // PageNumber holds two values, the page index and the page total, so page 1 of 3 reads
        // "1/3".
        if (TIFFGetField(tif, TIFFTAG_PAGENUMBER, &value, &second))
            f.page = std::to_string(value) + "/" + std::to_string(second);
        if (TIFFGetField(tif, TIFFTAG_ORIENTATION, &value))
            f.orientation = std::to_string(value);
        if (TIFFGetField(tif, TIFFTAG_RESOLUTIONUNIT, &value))
            f.resolutionUnit = std::to_string(value);
        char* text = nullptr;
        if (TIFFGetField(tif, TIFFTAG_SOFTWARE, &text))
            f.software = text;
        uint64_t exif = 0;
        // Only the presence of the EXIF IFD offset is recorded, not where it points.
        f.hasExif = TIFFGetField(tif, TIFFTAG_EXIFIFD, &exif) != 0;
        all.push_back(f);
    } while (TIFFReadDirectory(tif));
    return all;
}

// A file that libtiff cannot open gives an empty list.
std::vector<Fields> fieldsOf(const std::string& path)
{
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif)
        return {};
    auto all = fieldsOf(tif);
    TIFFClose(tif);
    return all;
}

// The stream's buffer is copied byte for byte into a file in a temporary folder, because the
// reader above opens files by path. It is read before dir goes out of scope.
std::vector<Fields> fieldsOf(const std::shared_ptr<dravel::StreamAccess>& stream)
{
    TempDir dir;
    const auto* data = static_cast<const uint8_t*>(stream->buffer());
    tiff_test_files::writeBytes(dir.file("stream.tif"), std::vector<uint8_t>(data, data + stream->bufferSize()));
    return fieldsOf(dir.file("stream.tif"));
}

TEST(TiffWriterDirectory, PhotometricFieldsAndExtraSamplesFollowTheInterpretation)
{
    // When bits is null the case expects the write to fail, and photometric then holds the
    // expected error text. Otherwise it holds the expected PhotometricInterpretation code: 1 for
    // grey or bilevel, 2 for RGB.
    const struct {
        const char* name;
        dravel::DataType type;
        ImageInterpretation interpretation;
        bool alpha;
        const char* photometric; // or the error text
        const char* bits;
        const char* sampleFormat;
        const char* extraSamples;
        const char* warning;
    } cases[] = {
        // Alpha of a source that does not say it is associated: unassociated.
        {"rgba", DataTypeId::VEC4_UINT8, ImageInterpretation::RGB, true, "2", "8", "1", "2", nullptr},
        {"rgb+2", dravel::DataType(dravel::PrimitiveTypeId::UNSIGNED_INTEGER, 5, 8), ImageInterpretation::RGB, true,
         "2", "8", "1", "2,0", nullptr},
        {"grey+alpha", DataTypeId::VEC2_UINT16, ImageInterpretation::GRAYSCALE, true, "1", "16", "1", "2", nullptr},
        {"rgb, alpha flag only", DataTypeId::VEC3_UINT8, ImageInterpretation::RGB, true, "2", "8", "1", "-",
         "alpha flag ignored: the frame has no component beyond its 3 colour component(s)"},
        {"grey, alpha flag only", DataTypeId::FLOAT, ImageInterpretation::GRAYSCALE, true, "1", "32", "3", "-",
         "alpha flag ignored: the frame has no component beyond its 1 colour component(s)"},
        // Components beyond the colours without alpha are declared unspecified.
        {"rgb+1 without alpha", DataTypeId::VEC4_INT16, ImageInterpretation::RGB, false, "2", "16", "2", "0", nullptr},
        {"rgb+2 without alpha", dravel::DataType(dravel::PrimitiveTypeId::UNSIGNED_INTEGER, 5, 8), ImageInterpretation::RGB,
         false, "2", "8", "1", "0,0", nullptr},
        {"grey+1 without alpha", DataTypeId::VEC2_UINT8, ImageInterpretation::GRAYSCALE, false, "1", "8", "1", "0", nullptr},
        {"rgb without alpha", DataTypeId::VEC3_UINT8, ImageInterpretation::RGB, false, "2", "8", "1", "-", nullptr},
        {"unknown 1", DataTypeId::INT8, ImageInterpretation::UNKNOWN, false, "1", "8", "2", "-", nullptr},
        {"unknown 3", DataTypeId::VEC3_UINT16, ImageInterpretation::UNKNOWN, false, "2", "16", "1", "-", nullptr},
        {"bilevel u16", DataTypeId::UINT16, ImageInterpretation::BINARY, false, "1", "1", "1", "-", nullptr},
        // One bit is 0 or 1 whatever the source's type: never a signed 0 or -1.
        {"bilevel i8", DataTypeId::INT8, ImageInterpretation::BINARY, false, "1", "1", "1", "-", nullptr},
        {"bilevel i16", DataTypeId::INT16, ImageInterpretation::BINARY, false, "1", "1", "1", "-", nullptr},
        {"bilevel i64", DataTypeId::INT64, ImageInterpretation::BINARY, false, "1", "1", "1", "-", nullptr},
        {"unknown 4", DataTypeId::VEC4_UINT8, ImageInterpretation::UNKNOWN, false,
         "can't guess actual photometric interpretation", nullptr, nullptr, nullptr, nullptr},
        {"ycc", DataTypeId::VEC3_UINT8, ImageInterpretation::YCC, false, "unsupported pixel interpretation", nullptr, nullptr, nullptr, nullptr},
        {"srgb", DataTypeId::VEC3_UINT8, ImageInterpretation::SRGB, false, "unsupported pixel interpretation", nullptr, nullptr, nullptr, nullptr},
        {"rgb of one component", DataTypeId::UINT8, ImageInterpretation::RGB, false,
         "1 components per element are too few for the photometric interpretation 2, which needs 3", nullptr, nullptr, nullptr, nullptr},
        {"bilevel of two components", DataTypeId::VEC2_UINT8, ImageInterpretation::BINARY, false,
         "bilevel frames must have one component per element, not 2", nullptr, nullptr, nullptr, nullptr},
    };
    TempDir dir;
    // One capture spans all cases, so a count of 1 needs distinct warning texts. The two
    // alpha-flag warnings differ in their component count, 3 against 1.
    LogCapture log(linkedPluginLogger());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FrameSpec spec;
        // A 5 × 3 frame of the case's type, interpretation and alpha flag.
        spec.width = 5;
        spec.height = 3;
        spec.type = c.type;
        spec.interpretation = c.interpretation;
        spec.alpha = c.alpha;
        const std::string path = dir.file(std::string(c.name) + ".tif");
        const std::string error = errorOf([&] { writeFile(frameView(spec), path); });
        // Error cases must leave no file at path, so a refused frame creates nothing at the
        // destination.
        if (!c.bits) {
            EXPECT_EQ(error, c.photometric);
            EXPECT_FALSE(std::filesystem::exists(path));
            continue;
        }
        ASSERT_EQ(error, "");
        const auto fields = fieldsOf(path);
        ASSERT_EQ(fields.size(), 1u);
        EXPECT_EQ(fields[0].photometric, c.photometric);
        EXPECT_EQ(fields[0].bits, c.bits);
        // SamplesPerPixel is the element count of the type, except for bilevel, which is written
        // as one 1-bit sample. For example, VEC4_UINT8 RGB gives 4, and a bilevel UINT16 gives 1.
        EXPECT_EQ(fields[0].samplesPerPixel, std::to_string(c.bits == std::string("1") ? 1 : spec.type.elementCount()));
        EXPECT_EQ(fields[0].sampleFormat, c.sampleFormat);
        EXPECT_EQ(fields[0].extraSamples, c.extraSamples);
        if (c.warning) {
            EXPECT_EQ(log.count(std::string("warning: ") + c.warning), 1) << c.warning;
        }
    }
}

TEST(TiffWriterDirectory, ResolutionKeepsThePhysicalPixelSize)
{
    // Lengths other than inches are written in centimetres; a unit without a length gives none.
    const struct {
        // ResolutionUnit is the TIFF code expected: 1 for none, 2 for inch, 3 for centimetre.
        // readUnit and readSpacing are what the reader reports back. Resolution is pixels per
        // unit, so mm 0.5 becomes 0.05 cm (20 pixels per cm), and Å 5000 becomes 5e-5 cm.
        std::string unit;
        dravel::Vector3d spacing;
        const char* resolutionUnit;
        const char* readUnit;
        std::array<double, 2> readSpacing;
    } cases[] = {
        {"", {2.0, 4.0, 1.0}, "1", "", {2.0, 4.0}},
        {"in", {1.0 / 300, 1.0 / 150, 1.0}, "2", "in", {1.0 / 300, 1.0 / 150}},
        {"cm", {0.5, 0.25, 1.0}, "3", "cm", {0.5, 0.25}},
        {"mm", {0.5, 2.0, 1.0}, "3", "cm", {0.05, 0.2}},
        {"um", {0.25, 0.5, 1.0}, "3", "cm", {2.5e-5, 5e-5}},
        {"\u00B5m", {0.25, 0.5, 1.0}, "3", "cm", {2.5e-5, 5e-5}},
        {"\u03BCm", {0.25, 0.5, 1.0}, "3", "cm", {2.5e-5, 5e-5}},
        {"nm", {100.0, 50.0, 1.0}, "3", "cm", {1e-5, 5e-6}},
        {"m", {0.002, 0.004, 1.0}, "3", "cm", {0.2, 0.4}},
        {"\u00C5", {5000.0, 5000.0, 1.0}, "3", "cm", {5e-5, 5e-5}},
        {"pixel", {0.5, 0.25, 1.0}, "1", "", {0.5, 0.25}},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.unit);
        // The capture is per case, so the info count below covers one unit only.
        LogCapture log(linkedPluginLogger());
        FrameSpec spec;
        spec.unit = c.unit;
        spec.spacing = c.spacing;
        const std::string path = dir.file("resolution.tif");
        writeFile(frameView(spec), path);
        EXPECT_EQ(fieldsOf(path)[0].resolutionUnit, c.resolutionUnit);
        const auto frame = readFrames(path)[0];
        const auto& calibration = frame->properties()->calibration();
        EXPECT_EQ(calibration.unit(), c.readUnit);
        // Resolutions are stored as 32-bit floats.
        for (int axis = 0; axis < 2; ++axis)
            EXPECT_NEAR(calibration.spacing()[axis], c.readSpacing[axis], c.readSpacing[axis] * 1e-6) << "axis " << axis;
        // A unit counts as dropped when it is named but stored as code 1; in this table that is
        // only "pixel". The empty unit also gives code 1 but logs nothing.
        const bool unitDropped = !c.unit.empty() && std::string(c.resolutionUnit) == "1";
        EXPECT_EQ(log.count("info: unsupported spatial unit " + c.unit + ", setting to none"), unitDropped ? 1 : 0);
    }
}

TEST(TiffWriterDirectory, SpacingThatIsNoLengthGivesNoPhysicalSize)
{
    // Each axis without a storable length has its warning; the file then claims no unit.
    constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
    constexpr double INF = std::numeric_limits<double>::infinity();
    const struct {
        std::string unit;
        dravel::Vector3d spacing;
        // Each entry is the spacing as the warning formats it, followed by its axis, so 1e300
        // appears as "1e+300" and NaN as "nan".
        std::vector<std::string> warned; // "<value> along <axis>"
    } cases[] = {
        {"cm", {0.0, 0.5, 1.0}, {"0 along x"}},
        {"in", {0.5, -1.0, 1.0}, {"-1 along y"}},
        {"cm", {NaN, NaN, 1.0}, {"nan along x", "nan along y"}},
        {"mm", {INF, 0.5, 1.0}, {"inf along x"}},
        {"cm", {0.5, -INF, 1.0}, {"-inf along y"}},
        {"m", {1e-300, 1e-300, 1.0}, {"1e-300 along x", "1e-300 along y"}},
        {"cm", {1e-12, 1.0, 1.0}, {"1e-12 along x"}},
        {"km", {1.0, 1e300, 1.0}, {"1e+300 along y"}},
        {"", {0.0, 2.0, 1.0}, {"0 along x"}},
    };
    TempDir dir;
    for (const auto& c : cases) {
        // Units repeat across cases, so the first warned value is added to tell the traces apart.
        SCOPED_TRACE(c.unit + " " + c.warned[0]);
        LogCapture log(linkedPluginLogger());
        FrameSpec spec;
        spec.unit = c.unit;
        spec.spacing = c.spacing;
        const std::string path = dir.file("no-length.tif");
        writeFile(frameView(spec), path);
        // One unstorable axis drops the physical size for both. In the "in" case, x = 0.5 is
        // valid, yet the unit reads as none and x reads back as 1.0.
        EXPECT_EQ(fieldsOf(path)[0].resolutionUnit, "1");
        const auto frame = readFrames(path)[0];
        const auto& calibration = frame->properties()->calibration();
        EXPECT_EQ(calibration.unit(), "");
        EXPECT_EQ(calibration.spacing()[0], 1.0);
        EXPECT_EQ(calibration.spacing()[1], 1.0);
        for (const auto& warned : c.warned)
            EXPECT_EQ(log.count("warning: pixel spacing " + warned +
                                " cannot be stored as a TIFF resolution: no physical size is written"),
                      1)
                << warned;
        // The number of warnings must equal the listed ones, so a valid axis such as y = 0.5 in
        // the "cm" case with x = 0 is never warned about.
        EXPECT_EQ(log.countLevel("warning"), long(c.warned.size()));
    }
}

TEST(TiffWriterDirectory, FramesBecomePagesInOrder)
{
    TempDir dir;
    writeFile(frameView({}), dir.file("one.tif"));
    const auto one = fieldsOf(dir.file("one.tif"));
    ASSERT_EQ(one.size(), 1u);
    // A single frame gets neither SubfileType nor PageNumber.
    EXPECT_EQ(one[0].subfileType, "-");
    EXPECT_EQ(one[0].page, "-");

    std::vector<std::shared_ptr<dravel::ImageView>> frames;
    for (uint64_t i = 0; i < 3; ++i) {
        FrameSpec spec;
        // Widths 10, 11 and 12, and a pattern seeded by i, make each page distinct, so a mix-up in
        // order would show in the pixel comparison.
        spec.width = 10 + i;
        spec.pixels = patternBytes(spec.width * spec.height, spec.type, i);
        frames.push_back(frameView(spec));
    }
    writeFile(framesOf(frames), dir.file("three.tif"));
    const auto three = fieldsOf(dir.file("three.tif"));
    ASSERT_EQ(three.size(), 3u);
    const auto back = readFrames(dir.file("three.tif"));
    for (std::size_t i = 0; i < 3; ++i) {
        // Each page of a multi-frame file has NewSubfileType 2 (the page bit) and PageNumber
        // "i/3".
        EXPECT_EQ(three[i].subfileType, "2");
        EXPECT_EQ(three[i].page, std::to_string(i) + "/3");
        EXPECT_EQ(pixelsOf(back[i]), pixelsOf(frames[i]));
    }

    // A frame that cannot be written ends the write; into a stream, the pages before it stay.
    const dravel::VectorXu64 volumeShape{4, 4, 2};
    frames.push_back(dravel::ImageViewFactory::allocate(volumeShape, dravel::DataTypeId::UINT8));
    // A 2 × 2 × 2 volume is appended and swapped to index 2, so the order becomes frame 0, frame
    // 1, volume, frame 2.
    std::swap(frames[2], frames[3]);
    const auto stream = dravel::StreamAccessFactory::createInMemory();
    {
        // The writer is scoped so it is destroyed before the stream is read back.
        TiffWriter writer(framesOf(frames), stream, "TIFF", {});
        EXPECT_EQ(errorOf([&] { writer.writeAll(); }), "frames must be two dimensionnal");
    }
    // The write stops at the volume, and the two pages already in the stream remain readable.
    EXPECT_EQ(fieldsOf(stream).size(), 2u);
}

// Frames 0 and 1 of a sequence too long for PageNumber; frame 2 cannot be written.
class LongSequence : public dravel::MultiImageView {
public:
    std::shared_ptr<dravel::Extension> extension(std::size_t) override { throw dravel::Error("no extension"); }
    dravel::MultiImageCapabilitySet capabilities() const override { return dravel::MultiImageCapability::READ; }
    // A total of 65536 frames is one more than PageNumber's 16-bit total can hold (0 to 65535).
    uint64_t frameCount() const override { return 65536; }
    std::shared_ptr<dravel::ImageView> frame(uint64_t index) override
    {
        // Only frames 0 and 1 are 2-D. Frame 2 is a 1 × 1 × 1 volume, so writeAll throws after two
        // pages instead of writing all 65536.
        if (index < 2)
            return frameView({});
        return dravel::ImageViewFactory::allocate({1, 1, 1}, dravel::DataTypeId::UINT8);
    }
    std::shared_ptr<const dravel::MetadataNode> metadata() const override { return nullptr; }
};

TEST(TiffWriterDirectory, PageNumbersThatWouldWrapAreLeftOut)
{
    const auto stream = dravel::StreamAccessFactory::createInMemory();
    {
        TiffWriter writer(std::make_shared<LongSequence>(), stream, "TIFF", {});
        EXPECT_EQ(errorOf([&] { writer.writeAll(); }), "frames must be two dimensionnal");
    }
    const auto fields = fieldsOf(stream);
    ASSERT_EQ(fields.size(), 2u);
    for (const auto& f : fields) {
        EXPECT_EQ(f.subfileType, "2");
        // Both written pages keep the page bit, but PageNumber is absent because a total of 65536
        // would wrap to 0 in 16 bits.
        EXPECT_EQ(f.page, "-");
    }
}

// The value defaults to null, which makes a node with a key but no value, as used by the "no
// value" cases below.
std::shared_ptr<dravel::MetadataNode> node(const std::string& key, std::shared_ptr<dravel::VariantDataValue> value = nullptr)
{
    return MetadataNodeFactory::create(key, std::move(value));
}

TEST(TiffWriterDirectory, MetadataTagsAreWrittenThroughTheRegistry)
{
    TempDir dir;
    LogCapture log(linkedPluginLogger());
    const std::string path = dir.file("tags.tif");

    writeFile(frameView({}), path);
    // A frame with no metadata has neither Orientation nor an EXIF directory.
    EXPECT_EQ(fieldsOf(path)[0].orientation, "-");
    EXPECT_FALSE(fieldsOf(path)[0].hasExif);

    FrameSpec spec;
    spec.metadata = node("root");
    auto tiff = node("TIFF");
    spec.metadata->addChild(tiff);
    tiff->addChild(node("Software", VariantDataValueFactory::create("sorvex tests")));
    tiff->addChild(node("NotATag", VariantDataValueFactory::create(int32_t(1))));
    writeFile(frameView(spec), path);
    // With a TIFF node present, Orientation reads 1 even though none was given. Software goes
    // through the registry, and NotATag is only logged at info level.
    EXPECT_EQ(fieldsOf(path)[0].orientation, "1");
    EXPECT_EQ(fieldsOf(path)[0].software, "sorvex tests");
    EXPECT_EQ(log.count("info: tag NotATag is not registered, and so will not be written"), 1);

    tiff->addChild(node("Orientation", VariantDataValueFactory::create(int16_t(6))));
    writeFile(frameView(spec), path);
    // An explicit Orientation 6 replaces the 1, and it is never reported as an unregistered tag.
    EXPECT_EQ(fieldsOf(path)[0].orientation, "6");
    EXPECT_EQ(log.count("info: tag Orientation is not registered, and so will not be written"), 0);

    // The OME-XML of a data set does not describe the file written.
    tiff->addChild(node("ImageDescription", VariantDataValueFactory::create("<?xml version=\"1.0\"?><OME UUID=\"x\"/>")));
    writeFile(frameView(spec), path);
    const auto back = readFrames(path);
    ASSERT_EQ(back.size(), 1u);
    // A description holding OME-XML is dropped, so the reread metadata has no
    // TIFF/ImageDescription.
    EXPECT_FALSE(dravel::MetadataNodeHelper::getNode(back[0]->metadata(), "TIFF/ImageDescription"));
    EXPECT_EQ(log.count("info: tag ImageDescription holds the OME-XML of the source data set, and so will not be "
                        "written"),
              1);

    // A value that does not fit its tag costs that tag only.
    auto wrong = node("root");
    // Software given as an integer and ImageDescription given with no value are each refused with
    // their own warning. Artist in the same node is still written; 305 and 270 are the TIFF codes
    // of Software and ImageDescription.
    wrong->addChild(node("TIFF"));
    wrong->child("TIFF")->addChild(node("Software", VariantDataValueFactory::create(int32_t(7))));
    wrong->child("TIFF")->addChild(node("Artist", VariantDataValueFactory::create("someone")));
    wrong->child("TIFF")->addChild(node("ImageDescription"));
    spec.metadata = wrong;
    writeFile(frameView(spec), path);
    EXPECT_EQ(fieldsOf(path)[0].software, "-");
    const auto artist = dravel::MetadataNodeHelper::getNode(readFrames(path)[0]->metadata(), "TIFF/Artist");
    ASSERT_TRUE(artist);
    EXPECT_EQ(artist->value()->text(), "someone");
    EXPECT_EQ(log.count("warning: tag Software is not written: Invalid value for TIFF tag 305: text expected"), 1);
    EXPECT_EQ(log.count("warning: tag ImageDescription is not written: Invalid value for TIFF tag 270: no value"), 1);
}

TEST(TiffWriterDirectory, AnOrientationThatDoesNotFitIsSkippedWithTheRest)
{
    // A two-number array, which Orientation refuses because it takes one number.
    const uint16_t pair[] = {6, 1};
    const struct {
        const char* name;
        std::shared_ptr<dravel::VariantDataValue> value;
        const char* orientation;
        const char* reason; // of the warning, when skipped
    } cases[] = {
        {"6", VariantDataValueFactory::create(int16_t(6)), "6", nullptr},
        {"8 as a double", VariantDataValueFactory::create(8.0), "8", nullptr},
        {"no value", nullptr, "1", nullptr},
        {"9", VariantDataValueFactory::create(int16_t(9)), "-", "9 is not an orientation from 1 to 8"},
        {"0", VariantDataValueFactory::create(uint8_t(0)), "-", "0 is not an orientation from 1 to 8"},
        {"left", VariantDataValueFactory::create("left"), "-", "one number expected"},
        {"65542", VariantDataValueFactory::create(int32_t(65542)), "-", "65542 is not an orientation from 1 to 8"},
        {"6.7", VariantDataValueFactory::create(6.7), "-", "6.7 is not an orientation from 1 to 8"},
        {"{6, 1}", VariantDataValueFactory::create(pair, 2), "-", "one number expected"},
    };
    TempDir dir;
    // 8.0 is accepted because it is whole, while 6.7 is refused. 65542 is refused rather than kept
    // as uint16, where it would wrap to 6 (65542 − 65536). A missing value falls back to 1.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log(linkedPluginLogger());
        FrameSpec spec;
        spec.metadata = node("root");
        auto tiff = node("TIFF");
        tiff->addChild(node("Orientation", c.value));
        tiff->addChild(node("Software", VariantDataValueFactory::create("sorvex tests")));
        spec.metadata->addChild(tiff);
        const std::string path = dir.file("orientation.tif");
        writeFile(frameView(spec), path);
        const auto fields = fieldsOf(path);
        ASSERT_EQ(fields.size(), 1u);
        EXPECT_EQ(fields[0].orientation, c.orientation);
        // Software is written in every case, so a refused Orientation costs only that tag.
        EXPECT_EQ(fields[0].software, "sorvex tests");
        EXPECT_EQ(log.count(std::string("warning: tag Orientation is not written: Invalid value for TIFF tag 274: ") +
                            (c.reason ? c.reason : "")),
                  c.reason ? 1 : 0);
        EXPECT_EQ(log.countLevel("warning"), c.reason ? 1 : 0);
        // Orientation is the writer's own field: never reported as a tag the registry lacks.
        EXPECT_EQ(log.countLevel("info"), 0);
    }
}

TEST(TiffWriterDirectory, TextIsCutAtANulWithAWarning)
{
    TempDir dir;
    LogCapture log(linkedPluginLogger());
    auto metadata = node("root");
    auto tiff = node("TIFF");
    // Five bytes with a NUL at index 2: only "ab" is written, and the warning reports 2 of 5
    // bytes.
    tiff->addChild(node("ImageDescription", VariantDataValueFactory::create(std::string("ab\0cd", 5))));
    tiff->addChild(node("Software", VariantDataValueFactory::create("sorvex tests")));
    metadata->addChild(tiff);
    auto exif = node("EXIF");
    // A version is four bytes, not text: a NUL among them is kept.
    exif->addChild(node("ExifVersion", VariantDataValueFactory::create(std::string("02\0" "1", 4))));
    metadata->addChild(exif);
    FrameSpec spec;
    spec.metadata = metadata;
    const std::string path = dir.file("nul.tif");
    writeFile(frameView(spec), path);

    const auto back = readFrames(path)[0]->metadata();
    const auto description = dravel::MetadataNodeHelper::getNode(back, "TIFF/ImageDescription");
    ASSERT_TRUE(description);
    EXPECT_EQ(description->value()->text(), "ab");
    EXPECT_EQ(fieldsOf(path)[0].software, "sorvex tests");
    const auto version = dravel::MetadataNodeHelper::getNode(back, "EXIF/ExifVersion");
    ASSERT_TRUE(version);
    // All four ExifVersion bytes come back, including the NUL at index 2.
    EXPECT_EQ(version->value()->text(), std::string("02\0" "1", 4));
    EXPECT_EQ(log.count("warning: tag ImageDescription is cut at its NUL byte, which TIFF text cannot hold: 2 of its 5 "
                        "bytes are written"),
              1);
    // Exactly one warning, from ImageDescription. The NUL in ExifVersion raises none.
    EXPECT_EQ(log.countLevel("warning"), 1);
}

// An "EXIF" node with the given children: (name, value) pairs.
std::shared_ptr<dravel::MetadataNode> exifMetadata(
    const std::vector<std::pair<std::string, std::shared_ptr<dravel::VariantDataValue>>>& children)
{
    // A TIFF Software tag is always added, so tests can check that the main directory survives
    // whatever happens to the EXIF tags.
    auto root = node("root");
    auto tiff = node("TIFF");
    tiff->addChild(node("Software", VariantDataValueFactory::create("sorvex tests")));
    root->addChild(tiff);
    auto exif = node("EXIF");
    for (const auto& [name, value] : children)
        exif->addChild(node(name, value));
    root->addChild(exif);
    return root;
}

TEST(TiffWriterDirectory, AnExifDirectoryIsMadeOnlyForTagsThatGoIntoIt)
{
    // ISOSpeedRatings is passed as a one-element array, and that form is written.
    const uint16_t iso = 400;
    const struct {
        const char* name;
        std::vector<std::pair<std::string, std::shared_ptr<dravel::VariantDataValue>>> exif;
        bool hasExif;
        const char* logged;
    } cases[] = {
        {"no child", {}, false, nullptr},
        {"unregistered tags only", {{"LensModel", VariantDataValueFactory::create("lens")}}, false,
         "info: tag LensModel is not registered, and so will not be written"},
        {"refused values only", {{"ExposureTime", VariantDataValueFactory::create("fast")}}, false,
         "warning: tag ExposureTime is not written: Invalid value for TIFF tag 33434: one number expected"},
        {"one tag written", {{"ExposureTime", VariantDataValueFactory::create("fast")},
                             {"ISOSpeedRatings", VariantDataValueFactory::create(&iso, 1)}}, true, nullptr},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log(linkedPluginLogger());
        // Two frames: the directory after a rewritten one must still be found.
        FrameSpec spec;
        spec.metadata = exifMetadata(c.exif);
        const auto first = frameView(spec);
        // The second frame shares the metadata but gets different pixels, so reading a shifted
        // directory would show in the pixel check.
        spec.pixels = patternBytes(spec.width * spec.height, spec.type, 2);
        const auto second = frameView(spec);
        std::string name = c.name;
        // Spaces become hyphens so the case name can serve as a file name.
        std::replace(name.begin(), name.end(), ' ', '-');
        const std::string path = dir.file(name + ".tif");
        writeFile(framesOf({first, second}), path);

        const auto fields = fieldsOf(path);
        ASSERT_EQ(fields.size(), 2u);
        const auto back = readFrames(path);
        ASSERT_EQ(back.size(), 2u);
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(fields[i].hasExif, c.hasExif);
            EXPECT_EQ(fields[i].software, "sorvex tests");
            EXPECT_EQ(pixelsOf(back[i]), pixelsOf(i == 0 ? first : second));
            const auto read = dravel::MetadataNodeHelper::getNode(back[i]->metadata(), "EXIF/ISOSpeedRatings");
            EXPECT_EQ(bool(read), c.hasExif);
        }
        if (c.logged) {
            // The message is logged once per frame, hence 2.
            EXPECT_EQ(log.count(c.logged), 2);
        }
        // tifffile gives a second reading, keyed "path#n" per directory. Directory 1 must be found
        // even after directory 0 gained an EXIF offset.
        if (hasTifffile()) {
            const auto independent = tifffileFields({path});
            ASSERT_EQ(independent.count(path + "#1"), 1u) << "tifffile did not read both directories";
            EXPECT_EQ(independent.at(path + "#0").at("exif") != "-", c.hasExif);
        }
    }
}

TEST(TiffWriterDirectory, ExifNumbersThatDoNotFitAreSkippedWithTheRest)
{
    constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
    constexpr double INF = std::numeric_limits<double>::infinity();
    const struct {
        const char* name;
        std::shared_ptr<dravel::VariantDataValue> value;
        const char* reason; // of the warning; nullptr when written
    } cases[] = {
        {"FocalLength", VariantDataValueFactory::create(NaN), "nan is not a finite number"},
        {"FocalLength", VariantDataValueFactory::create(INF), "inf is not a finite number"},
        {"FNumber", VariantDataValueFactory::create(-2.0), "-2 is negative, the tag holds an unsigned rational"},
        {"FNumber", VariantDataValueFactory::create(1e20), "1e+20 is out of the rational's range"},
        {"FocalLength", VariantDataValueFactory::create(1e-12), "1e-12 is out of the rational's range"},
        {"ExposureBiasValue", VariantDataValueFactory::create(-INF), "-inf is not a finite number"},
        {"ExposureBiasValue", VariantDataValueFactory::create(3e9), "3000000000 is out of the rational's range"},
        {"ExposureProgram", VariantDataValueFactory::create(2.5), "2.5 is not a whole number"},
        // Values that fit: a signed rational may be negative, a whole real fits an integer.
        {"ExposureBiasValue", VariantDataValueFactory::create(-0.5f), nullptr},
        {"FNumber", VariantDataValueFactory::create(2.8), nullptr},
        {"ExposureProgram", VariantDataValueFactory::create(2.0), nullptr},
    };
    TempDir dir;
    const uint16_t iso = 400;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + (c.reason ? c.reason : "written"));
        LogCapture log(linkedPluginLogger());
        FrameSpec spec;
        // ExposureTime and ISOSpeedRatings are always valid, so an EXIF directory exists. Their
        // presence shows that a refused value costs only its own tag.
        spec.metadata = exifMetadata({{c.name, c.value},
                                      {"ExposureTime", VariantDataValueFactory::create(0.25)},
                                      {"ISOSpeedRatings", VariantDataValueFactory::create(&iso, 1)}});
        const std::string path = dir.file("exif-numbers.tif");
        writeFile(frameView(spec), path);
        const auto back = readFrames(path)[0]->metadata();
        EXPECT_TRUE(dravel::MetadataNodeHelper::getNode(back, "EXIF/ExposureTime"));
        EXPECT_TRUE(dravel::MetadataNodeHelper::getNode(back, "EXIF/ISOSpeedRatings"));
        const auto written = dravel::MetadataNodeHelper::getNode(back, std::string("EXIF/") + c.name);
        EXPECT_EQ(bool(written), c.reason == nullptr);
        if (written) {
            // A written value is compared as a double within 1e-6 of the value given, whatever
            // type it was stored as.
            const double expected = dravel::VariantDataValueConverter::toDouble(c.value);
            EXPECT_NEAR(dravel::VariantDataValueConverter::toDouble(written->value()), expected, 1e-6);
        }
        // The tag code comes from the registry so it matches the number in the warning text.
        const std::string code = std::to_string(TiffTagRegistry::instance().tag(c.name).code());
        if (c.reason) {
            EXPECT_EQ(log.count(std::string("warning: tag ") + c.name + " is not written: Invalid value for TIFF tag " +
                                code + ": " + c.reason),
                      1);
        }
        EXPECT_EQ(log.countLevel("warning"), c.reason ? 1 : 0);
    }
}

TEST(TiffWriterDirectory, ExifOfUnregisteredTagsOnlyConvertsFromTheCorpus)
{
    const std::filesystem::path source = std::filesystem::path(SORVEX_CORPUS_DIR) / "writer-cases" / "exif-only-unregistered-tag.tif";
    // The test is skipped rather than failed when the corpus file is not present.
    if (!std::filesystem::exists(source))
        GTEST_SKIP() << "corpus file not found at " << source;
    TempDir dir;
    const auto view = readFile(source.string());
    writeFile(view, dir.file("converted.tif"));
    // The source view's frames are compared pixel by pixel with the rewritten file's frames.
    const auto before = imageFramesOf(view);
    const auto after = readFrames(dir.file("converted.tif"));
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < before.size(); ++i)
        EXPECT_EQ(pixelsOf(after[i]), pixelsOf(before[i])) << "frame " << i;
}

// A rational field as the file stores it, its two numbers signed for an SRATIONAL.
struct StoredRational {
    // int64 fields hold both an unsigned 32-bit RATIONAL and a signed 32-bit SRATIONAL without
    // loss.
    int64_t numerator = 0;
    int64_t denominator = 0;
};

// The stored rational of `tag` in directory 0 of a classic TIFF, or in its EXIF directory: the
// entry is found at the offset libtiff gives and its numbers read from the file's bytes.
std::optional<StoredRational> storedRational(const std::string& path, uint32_t tag, bool inExif)
{
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif)
        throw std::runtime_error("cannot open " + path);
    // Starts at the current (first) directory's offset. When inExif is set, it is replaced by the
    // EXIF IFD offset, and the result is nullopt if there is none.
    uint64_t directory = TIFFCurrentDirOffset(tif);
    const bool hasDirectory = !inExif || TIFFGetField(tif, TIFFTAG_EXIFIFD, &directory);
    // Byte order and the BigTIFF flag are taken from libtiff before it is closed; the directory is
    // then parsed by hand from the raw bytes.
    const bool swapped = TIFFIsByteSwapped(tif);
    const bool big = TIFFIsBigTIFF(tif);
    TIFFClose(tif);
    // The parsing assumes the classic layout: a 2-byte entry count, 12-byte entries and 4-byte
    // offsets.
    if (big)
        throw std::runtime_error("classic TIFF expected");
    if (!hasDirectory)
        return std::nullopt;
    const std::vector<uint8_t> bytes = tiff_test_files::readBytes(path);
    const auto u16 = [&](uint64_t at) {
        // Two bytes are read as little-endian and reversed when libtiff reports the file as
        // byte-swapped.
        uint16_t value = uint16_t(bytes.at(at) | bytes.at(at + 1) << 8);
        return swapped ? uint16_t(value >> 8 | value << 8) : value;
    };
    const auto u32 = [&](uint64_t at) {
        uint32_t value = 0;
        for (int i = 3; i >= 0; --i)
            value = value << 8 | bytes.at(at + (swapped ? 3 - i : i));
        return value;
    };
    for (uint16_t i = 0, count = u16(directory); i < count; ++i) {
        // Entry i sits after the 2-byte count at 12 × i: tag (2 bytes), type (2), count (4), then
        // value or offset (4). Entry 3, for example, starts at directory + 38.
        const uint64_t entry = directory + 2 + 12 * uint64_t(i);
        if (u16(entry) != tag)
            continue;
        const uint16_t type = u16(entry + 2);
        // One rational is 8 bytes and does not fit the 4-byte value slot, so the entry's last
        // field is an offset to the numerator and denominator.
        if (u32(entry + 4) != 1 || (type != TIFF_RATIONAL && type != TIFF_SRATIONAL))
            throw std::runtime_error("one rational expected in tag " + std::to_string(tag));
        const uint32_t at = u32(entry + 8);
        if (type == TIFF_SRATIONAL)
            return StoredRational{int32_t(u32(at)), int32_t(u32(at + 4))};
        return StoredRational{u32(at), u32(at + 4)};
    }
    return std::nullopt;
}

TEST(TiffWriterDirectory, RationalsAtTheEndsOfTheirRangeAreValidFractions)
{
    // libtiff keeps rationals as floats: a value in range is written within a float's precision
    // of itself, never as n/0 or as 0/n; a value beyond the range is skipped with its warning.
    constexpr double U32 = 4294967295.0;
    // U32 is the largest unsigned 32-bit number and I32 the largest signed one: the ends of
    // RATIONAL and SRATIONAL.
    constexpr double I32 = 2147483647.0;
    const struct {
        const char* tag; // "spacing": the x spacing in centimetres, else an EXIF tag
        double value;
        bool written;
    } cases[] = {
        {"spacing", 1 / U32, true},
        {"spacing", 1 / 4294967294.5, true},
        {"spacing", 1 / (U32 + 1), false},
        {"spacing", U32, true},
        {"spacing", 4294967294.0, true},
        {"spacing", U32 + 1, false},
        {"FocalLength", U32, true},
        {"FocalLength", 4294967294.5, true},
        {"FocalLength", U32 + 1, false},
        {"FocalLength", 1 / U32, true},
        {"FocalLength", 1 / (U32 + 1), false},
        {"ExposureBiasValue", I32, true},
        {"ExposureBiasValue", -I32, true},
        {"ExposureBiasValue", I32 + 1, false},
        {"ExposureBiasValue", -(I32 + 1), false},
        {"ExposureBiasValue", 1 / I32, true},
        {"ExposureBiasValue", -1 / I32, true},
        {"ExposureBiasValue", -1 / (I32 + 1), false},
    };
    TempDir dir;
    const uint16_t iso = 400;
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{0} {1}", c.tag, c.value));
        LogCapture log(linkedPluginLogger());
        const bool isSpacing = std::string(c.tag) == "spacing";
        FrameSpec spec;
        spec.unit = "cm";
        spec.spacing = {isSpacing ? c.value : 1.0, 1.0, 1.0};
        // An EXIF directory in every case: writing its offset reads the main directory back.
        std::vector<std::pair<std::string, std::shared_ptr<dravel::VariantDataValue>>> exif{
            {"ISOSpeedRatings", VariantDataValueFactory::create(&iso, 1)}};
        if (!isSpacing)
            exif.emplace_back(c.tag, VariantDataValueFactory::create(c.value));
        spec.metadata = exifMetadata(exif);
        const std::string path = dir.file("rational.tif");
        writeFile(frameView(spec), path);

        // Spacing is checked in XResolution of the main directory; any other tag is checked in the
        // EXIF directory.
        const uint32_t code = isSpacing ? uint32_t(TIFFTAG_XRESOLUTION) : TiffTagRegistry::instance().tag(c.tag).code();
        const std::optional<StoredRational> stored = storedRational(path, code, !isSpacing);
        EXPECT_EQ(log.countLevel("warning"), c.written ? 0 : 1);
        if (isSpacing) {
            // A resolution beyond range drops the unit to 1, as for other spacings that are not
            // lengths.
            EXPECT_EQ(fieldsOf(path)[0].resolutionUnit, c.written ? "3" : "1");
        }
        if (!c.written) {
            // No physical size: the resolution fields stay, at 1/1.
            if (isSpacing) {
                ASSERT_TRUE(stored);
                // Even with no physical size, XResolution is stored as 1/1 rather than left out.
                EXPECT_EQ(stored->numerator, 1);
                EXPECT_EQ(stored->denominator, 1);
            } else {
                EXPECT_FALSE(stored);
            }
            continue;
        }
        ASSERT_TRUE(stored);
        // A written value is never 0/n or n/0.
        EXPECT_NE(stored->numerator, 0);
        EXPECT_GT(stored->denominator, 0);
        // For spacing, the expected stored value is the resolution 1/spacing; for example, 1/U32
        // expects U32.
        const double expected = isSpacing ? 1 / c.value : c.value;
        const double read = double(stored->numerator) / double(stored->denominator);
        // The tolerance is about two steps of a float's relative precision (2^-23 ≈ 1.2e-7), since
        // libtiff passes rationals as floats.
        EXPECT_NEAR(read, expected, std::abs(expected) * 2.5e-7)
            << stored->numerator << "/" << stored->denominator;
    }
}

TEST(TiffWriterDirectory, EachFrameKeepsItsOwnExifDirectory)
{
    TempDir dir;
    std::vector<std::shared_ptr<dravel::ImageView>> frames;
    for (int i = 0; i < 3; ++i) {
        FrameSpec spec;
        spec.metadata = node("root");
        auto tiff = node("TIFF");
        tiff->addChild(node("ImageDescription", VariantDataValueFactory::create("frame " + std::to_string(i))));
        spec.metadata->addChild(tiff);
        auto exif = node("EXIF");
        exif->addChild(node("ExposureTime", VariantDataValueFactory::create(0.25f * float(i + 1))));
        // ISO 100, 200 and 300 and exposure 0.25, 0.5 and 0.75 differ per frame, so one frame
        // reading another's EXIF directory would show.
        const uint16_t iso = static_cast<uint16_t>(100 * (i + 1));
        exif->addChild(node("ISOSpeedRatings", VariantDataValueFactory::create(&iso, 1)));
        exif->addChild(node("ExifVersion", VariantDataValueFactory::create("0230")));
        spec.metadata->addChild(exif);
        frames.push_back(frameView(spec));
    }

    // The same frames are written both as classic TIFF and as BigTIFF through the "bigtiff"
    // option.
    for (const char* kind : {"false", "true"}) {
        SCOPED_TRACE(std::string("bigtiff=") + kind);
        const std::string path = dir.file(std::string("exif-") + kind + ".tif");
        writeFile(framesOf(frames), path, options({{"bigtiff", kind}}));
        const auto back = readFrames(path);
        ASSERT_EQ(back.size(), 3u);
        for (int i = 0; i < 3; ++i) {
            const auto metadata = back[i]->metadata();
            const auto exposure = dravel::MetadataNodeHelper::getNode(metadata, "EXIF/ExposureTime");
            ASSERT_TRUE(exposure) << "frame " << i;
            // Compared as floats because each exposure was created from a float.
            EXPECT_FLOAT_EQ(float(dravel::VariantDataValueConverter::toDouble(exposure->value())), 0.25f * float(i + 1));
            const auto description = dravel::MetadataNodeHelper::getNode(metadata, "TIFF/ImageDescription");
            ASSERT_TRUE(description);
            EXPECT_EQ(description->value()->text(), "frame " + std::to_string(i));
        }
        if (!hasTifffile())
            continue;
        const auto fields = tifffileFields({path});
        for (int i = 0; i < 3; ++i) {
            const auto f = fields.find(path + "#" + std::to_string(i));
            ASSERT_NE(f, fields.end()) << "tifffile did not read directory " << i;
            const std::string& exif = f->second.at("exif");
            // tifffile reports each directory's EXIF as text, and frame i's own ISO value must
            // appear in it.
            EXPECT_NE(exif.find("ISOSpeedRatings:" + std::to_string(100 * (i + 1))), std::string::npos) << exif;
            EXPECT_NE(exif.find("ExposureTime:"), std::string::npos) << exif;
        }
    }
}

} // namespace
