// Tests of TiffTagRegistry: lookups, private and EXIF tag reads and writes, refused values.
#include "TiffTestFiles.h"

#include "TiffHandle.h"
#include "TiffTagRegistry.h"

#include <dravel/Error.h>
#include <dravel/VariantDataValue.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

using namespace tiff_test_files;
using Factory = dravel::VariantDataValueFactory;

namespace {

// All tests share the one registry instance.
const TiffTagRegistry& registry()
{
    return TiffTagRegistry::instance();
}

template <typename T>
std::vector<T> elements(const std::shared_ptr<dravel::VariantDataValue>& value)
{
    const auto* data = static_cast<const T*>(value->data());
    return std::vector<T>(data, data + value->elementCount());
}

// A handle on a one-directory file whose directory and EXIF sub-directory got these tags.
std::shared_ptr<TiffHandle> fileWith(const TempDir& dir, std::function<void(TIFF*)> tags,
                                     std::function<void(TIFF*)> exifTags = {})
{
    Directory d;
    d.setTags = std::move(tags);
    d.setExifTags = std::move(exifTags);
    writeTiff(dir.file("tags.tif"), {d});
    return std::make_shared<TiffHandle>(dir.file("tags.tif"), "r");
}

// Reads the EXIF offset from directory 0, then switches the same handle to the EXIF sub-directory.
// Registry reads made through the returned handle therefore see EXIF tags, not main-directory
// ones.
std::shared_ptr<TiffHandle> openExif(const std::shared_ptr<TiffHandle>& handle)
{
    uint64_t offset = 0;
    handle->selectDirectory(0);
    // TIFFGetField returns 1 only when the tag is present.
    EXPECT_EQ(handle->call([&](TIFF* tif) { return TIFFGetField(tif, TIFFTAG_EXIFIFD, &offset); }), 1);
    EXPECT_TRUE(handle->readExifDirectory(offset));
    return handle;
}

// A writer on a fresh file with its basic tags set, no data written yet.
std::shared_ptr<TiffHandle> writer(const TempDir& dir)
{
    // A 1×1 8-bit grey image needs only these four tags for the one-byte strip that writePixel
    // writes.
    auto handle = std::make_shared<TiffHandle>(dir.file("written.tif"), "w");
    handle->call([](TIFF* tif) {
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(1));
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(1));
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        return TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    });
    return handle;
}

void writePixel(TiffHandle& handle)
{
    // After this strip is written, most tags can no longer be changed. The test on late writes
    // relies on that.
    uint8_t pixel = 0;
    handle.call([&](TIFF* tif) { return TIFFWriteEncodedStrip(tif, 0, &pixel, 1); });
}

// A writer whose main directory is written, now setting up its EXIF directory.
std::shared_ptr<TiffHandle> exifWriter(const TempDir& dir)
{
    // The main directory is written first and the EXIF custom directory is created afterwards.
    // invalidateDirectory is called because TIFFCreateEXIFDirectory changes libtiff's current
    // directory outside the handle's own selectDirectory.
    auto handle = writer(dir);
    writePixel(*handle);
    handle->call([](TIFF* tif) { return TIFFWriteDirectory(tif); });
    handle->call([](TIFF* tif) { return TIFFCreateEXIFDirectory(tif); });
    handle->invalidateDirectory();
    return handle;
}

// Writes the EXIF directory and points the main directory to it.
void finishExif(TiffHandle& handle)
{
    // The order matters: writing the custom directory yields its offset, then directory 0 is
    // selected again to store that offset.
    uint64_t offset = 0;
    ASSERT_EQ(handle.call([&](TIFF* tif) { return TIFFWriteCustomDirectory(tif, &offset); }), 1);
    ASSERT_TRUE(handle.selectDirectory(0));
    handle.call([&](TIFF* tif) { return TIFFSetField(tif, TIFFTAG_EXIFIFD, offset); });
    // Directory 0 was already written by exifWriter, so it has to be rewritten rather than written
    // again.
    handle.call([](TIFF* tif) { return TIFFRewriteDirectory(tif); });
    handle.invalidateDirectory();
}

} // namespace

// Each row is checked both ways, from name to code and from code to name. Orientation (274) is
// absent under either spelling, and an unknown name or code makes tag() throw std::out_of_range.
TEST(TiffTagRegistry, looksUpByNameAndByCode)
{
    const struct {
        uint32_t code;
        const char* name;
    } rows[] = {{37396, "SubjectArea"},        {37386, "FocalLength"}, {41486, "FocalPlaneXResolution"},
                {41986, "ExposureMode"},       {41987, "WhiteBalance"}, {270, "ImageDescription"},
                {34683, "ZELVARMetadataXML"}, {65100, "XML_DEFECTS"},  {34665, "ExifIFD"}};
    for (const auto& row : rows) {
        EXPECT_TRUE(registry().has(row.name)) << row.name;
        EXPECT_TRUE(registry().has(row.code)) << row.code;
        EXPECT_EQ(registry().tag(row.name).code(), row.code);
        EXPECT_EQ(registry().tag(row.code).name(), row.name);
    }
    EXPECT_FALSE(registry().has(274u));
    EXPECT_FALSE(registry().has("orientation"));
    EXPECT_THROW(registry().tag("Orientation"), std::out_of_range);
    EXPECT_THROW(registry().tag(274u), std::out_of_range);
}

TEST(TiffTagRegistry, privateTagsRoundTrip)
{
    TempDir dir;
    // Every one of these tags is written before the pixel data, while the directory can still take
    // them.
    const uint32_t privateTags[] = {34682, 34683, 65001, 65005, 65006, 65100};
    {
        auto handle = writer(dir);
        for (uint32_t code : privateTags)
            registry().tag(code).write(handle, Factory::create("<text of " + std::to_string(code) + "/>"));
        writePixel(*handle);
    }
    // The writer handle went out of scope at the end of the block above, before the file is
    // reopened for reading.
    auto reader = std::make_shared<TiffHandle>(dir.file("written.tif"), "r");
    for (uint32_t code : privateTags) {
        auto value = registry().tag(code).read(reader);
        ASSERT_TRUE(value) << code;
        EXPECT_EQ(value->text(), "<text of " + std::to_string(code) + "/>");
    }
    // Make was never set, and ExifIFD is absent because no EXIF directory was written, so both
    // read as null.
    EXPECT_FALSE(registry().tag("Make").read(reader));
    EXPECT_FALSE(registry().tag("ExifIFD").read(reader));
}

// With the strip already written, only the two ZELVAR tags still accept a value. Every other
// private tag turns libtiff's refusal into a dravel::Error.
TEST(TiffTagRegistry, onlyTheZelvarTagsChangeOnceDataIsWritten)
{
    TempDir dir;
    auto handle = writer(dir);
    writePixel(*handle);
    EXPECT_NO_THROW(registry().tag("ZELVARMetadataXML").write(handle, Factory::create("<Metadata/>")));
    EXPECT_NO_THROW(registry().tag("ZELVARMetadataINI").write(handle, Factory::create("[ini]")));
    for (const char* name :
         {"TVR_ACQUISITION_METADATA", "TVR_FINAL_IMAGE_PROCESSING_METADATA", "TVR_FINAL_IMAGE_METADATA", "XML_DEFECTS"}) {
        try {
            registry().tag(name).write(handle, Factory::create("late"));
            ADD_FAILURE() << name << " accepted";
        } catch (const dravel::Error& error) {
            // rfind(prefix, 0) == 0 checks that the message starts with the prefix.
            EXPECT_EQ(std::string(error.what()).rfind("TIFF Error in TIFFSetField: ", 0), 0u) << error.what();
        }
    }
}

TEST(TiffTagRegistry, readsExifValuesByKind)
{
    TempDir dir;
    auto handle = openExif(fileWith(dir, {}, [](TIFF* tif) {
        TIFFSetField(tif, EXIFTAG_EXIFVERSION, "0230");
        // The literal is split so that "\0" is not read together with the following "0" as one
        // escape, which leaves four characters with a NUL in the middle.
        TIFFSetField(tif, EXIFTAG_FLASHPIXVERSION, "01\0" "0");
        TIFFSetField(tif, EXIFTAG_FOCALLENGTH, 35.5);
        TIFFSetField(tif, EXIFTAG_GAINCONTROL, 1.0);
        TIFFSetField(tif, EXIFTAG_FILESOURCE, 3);
        TIFFSetField(tif, EXIFTAG_PIXELXDIMENSION, uint32_t(4));
        const uint16_t area[] = {1, 2, 3, 4};
        TIFFSetField(tif, EXIFTAG_SUBJECTAREA, 4, area);
        const uint8_t components[] = {1, 2, 3, 0};
        TIFFSetField(tif, EXIFTAG_COMPONENTSCONFIGURATION, components);
    }));

    EXPECT_EQ(registry().tag("ExifVersion").read(handle)->text(), "0230");
    const auto flashpix = registry().tag("FlashpixVersion").read(handle);
    EXPECT_EQ(flashpix->text(), std::string("01\0" "0", 4));
    // The embedded NUL is kept, so the text is four characters long, not two.
    EXPECT_EQ(flashpix->text().size(), 4u);

    // Both tags come back as 32-bit floats, although they were set from doubles.
    for (const char* name : {"FocalLength", "GainControl"}) {
        const auto value = registry().tag(name).read(handle);
        ASSERT_TRUE(value) << name;
        EXPECT_EQ(value->dataType().id(), dravel::DataTypeId::FLOAT) << name;
    }
    EXPECT_FLOAT_EQ(elements<float>(registry().tag("FocalLength").read(handle))[0], 35.5f);
    EXPECT_EQ(elements<uint8_t>(registry().tag("FileSource").read(handle)), std::vector<uint8_t>{3});
    EXPECT_EQ(elements<uint32_t>(registry().tag("PixelXDimension").read(handle)), std::vector<uint32_t>{4});
    EXPECT_EQ(elements<uint16_t>(registry().tag("SubjectArea").read(handle)), (std::vector<uint16_t>{1, 2, 3, 4}));
    EXPECT_EQ(elements<uint8_t>(registry().tag("ComponentsConfiguration").read(handle)),
              (std::vector<uint8_t>{1, 2, 3, 0}));
    // Absent in this directory, or unknown to it.
    EXPECT_FALSE(registry().tag("ExposureTime").read(handle));
    EXPECT_FALSE(registry().tag("Make").read(handle));
}

TEST(TiffTagRegistry, exifWritesRoundTrip)
{
    TempDir dir;
    {
        auto handle = exifWriter(dir);
        // Building the string with an explicit length of 4 keeps the embedded NUL.
        registry().tag("ExifVersion").write(handle, Factory::create(std::string("02\0" "1", 4)));
        registry().tag("FocalLength").write(handle, Factory::create(12.25f));
        registry().tag("Flash").write(handle, Factory::create(uint16_t(9)));
        // 70000 does not fit in 16 bits, so this checks that PixelYDimension is written as a
        // 32-bit value.
        registry().tag("PixelYDimension").write(handle, Factory::create(uint32_t(70000)));
        const uint16_t area[] = {5, 6};
        registry().tag("SubjectArea").write(handle, Factory::create(area, 2));
        const uint8_t note[] = {1, 0, 2};
        registry().tag("MakerNote").write(handle, Factory::create(note, 3));
        finishExif(*handle);
    }
    auto handle = openExif(std::make_shared<TiffHandle>(dir.file("written.tif"), "r"));
    EXPECT_EQ(registry().tag("ExifVersion").read(handle)->text(), std::string("02\0" "1", 4));
    EXPECT_FLOAT_EQ(elements<float>(registry().tag("FocalLength").read(handle))[0], 12.25f);
    EXPECT_EQ(elements<uint16_t>(registry().tag("Flash").read(handle)), std::vector<uint16_t>{9});
    EXPECT_EQ(elements<uint32_t>(registry().tag("PixelYDimension").read(handle)), std::vector<uint32_t>{70000});
    EXPECT_EQ(elements<uint16_t>(registry().tag("SubjectArea").read(handle)), (std::vector<uint16_t>{5, 6}));
    EXPECT_EQ(elements<uint8_t>(registry().tag("MakerNote").read(handle)), (std::vector<uint8_t>{1, 0, 2}));
}

TEST(TiffTagRegistry, writesRefuseValuesThatDoNotFitTheTag)
{
    TempDir dir;
    TempDir otherDir;
    auto handle = exifWriter(dir);
    // 70000 bytes exceed 65535, the largest 16-bit count.
    const std::vector<uint8_t> bytes(70000, 1);
    const uint8_t three[] = {1, 2, 3};
    const uint16_t one[] = {1};
    const struct {
        const char* tag;
        std::shared_ptr<dravel::VariantDataValue> value;
    } cases[] = {
        {"DateTimeOriginal", Factory::create(uint16_t(3))},           // a number for a text tag
        {"FocalLength", Factory::create("35")},                       // a text for a float tag
        {"Flash", Factory::create(uint32_t(70000))},                  // out of the tag's range
        {"ComponentsConfiguration", Factory::create(three, 3)},       // shorter than the fixed count 4
        {"SubjectLocation", Factory::create(one, 1)},                 // shorter than the fixed count 2
        {"ExifVersion", Factory::create("023")},                      // a version under 4 bytes
        {"MakerNote", Factory::create(bytes.data(), bytes.size())},   // too long for a 16-bit count
        {"SubjectArea", Factory::create(three, 3)},                   // bytes for a 16-bit array
        {"OECF", std::shared_ptr<dravel::VariantDataValue>()},        // no value
    };
    // Every case must be refused, each time with a message starting "Invalid value for TIFF tag ".
    for (const auto& c : cases) {
        try {
            registry().tag(c.tag).write(handle, c.value);
            ADD_FAILURE() << c.tag << " accepted";
        } catch (const dravel::Error& error) {
            EXPECT_EQ(std::string(error.what()).rfind("Invalid value for TIFF tag ", 0), 0u) << error.what();
        }
    }
    // An EXIF array in a main directory has no definition to go by.
    auto mainWriter = writer(otherDir);
    const uint16_t area[] = {1, 2};
    EXPECT_THROW(registry().tag("SubjectArea").write(mainWriter, Factory::create(area, 2)), dravel::Error);
    // A single value of an EXIF tag: libtiff refuses the tag itself.
    EXPECT_THROW(registry().tag("FocalLength").write(mainWriter, Factory::create(1.0f)), dravel::Error);
}
