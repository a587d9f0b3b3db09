// Tests of TiffFieldReader: unknown fields by stored type, known ones by definition, absent fields, bad types.
#include "TiffTestFiles.h"

#include "TiffFieldReader.h"
#include "TiffHandle.h"

#include <dravel/Error.h>
#include <dravel/VariantDataValue.h>

#include <gtest/gtest.h>

#include <vector>

using namespace tiff_test_files;

namespace {

// Reinterprets the value's raw buffer as elementCount() elements of T, so T must match the value's
// data type; the caller picks it from the dataType() check made just before.
template <typename T>
std::vector<T> elements(const std::shared_ptr<dravel::VariantDataValue>& value)
{
    const auto* data = static_cast<const T*>(value->data());
    return std::vector<T>(data, data + value->elementCount());
}

// Looks the field up by code with TIFF_ANY, so tags that were only merged at write time are found
// from what libtiff recorded while reading the directory. A failed lookup is reported but not
// fatal, and a field the directory lacks gives a null value.
std::shared_ptr<dravel::VariantDataValue> readField(TiffHandle& handle, uint32_t code)
{
    return handle.call([code](TIFF* tif) {
        const TIFFField* field = TIFFFindField(tif, code, TIFF_ANY);
        EXPECT_NE(field, nullptr) << code;
        return TiffFieldReader::get(tif, field);
    });
}

// Tags the reader's libtiff does not know: defined only while writing.
char UNKNOWN_LONGS[] = "UnknownLongs";
char UNKNOWN_TEXT[] = "UnknownText";
char UNKNOWN_IFD[] = "UnknownIfd";
// TIFF_VARIABLE2 gives the text field a 32-bit count, which is why its TIFFSetField call below
// passes the count as uint32_t.
const TIFFFieldInfo UNKNOWN_FIELDS[] = {
    {65432, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_LONG, FIELD_CUSTOM, 1, 1, UNKNOWN_LONGS},
    {65433, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_ASCII, FIELD_CUSTOM, 1, 1, UNKNOWN_TEXT},
    {65434, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_IFD, FIELD_CUSTOM, 1, 1, UNKNOWN_IFD},
};

class TiffFieldReaderTest : public ::testing::Test {
protected:
    // Each test gets a fresh temporary file with one directory holding every field below, reopened
    // read-only.
    void SetUp() override
    {
        Directory d;
        d.setTags = [](TIFF* tif) {
            // The three unknown codes must be merged before they are set, or libtiff would refuse
            // TIFFSetField for them.
            TIFFMergeFieldInfo(tif, UNKNOWN_FIELDS, 3);
            const uint32_t longs[] = {7, 8, 4000000000u};
            TIFFSetField(tif, 65432, 3, longs);
            // Four bytes holding two NUL-terminated strings, "a" and "b".
            TIFFSetField(tif, 65433, uint32_t(4), "a\0b\0");
            const uint64_t ifd[] = {1234}; // libtiff keeps IFD fields on 64 bits
            TIFFSetField(tif, 65434, 1, ifd);
            TIFFSetField(tif, TIFFTAG_STONITS, 2.5);
            const uint8_t dngVersion[] = {1, 4, 0, 0};
            // DNGVersion has a fixed count of 4, so no count is passed.
            TIFFSetField(tif, TIFFTAG_DNGVERSION, dngVersion);
            // Five bytes with no terminator, given as a count and a pointer.
            TIFFSetField(tif, TIFFTAG_XMLPACKET, 5, "<x/>!");
            TIFFSetField(tif, TIFFTAG_CELLWIDTH, 7);
            // DotRange takes its two values as separate arguments.
            TIFFSetField(tif, TIFFTAG_DOTRANGE, 3, 250);
        };
        writeTiff(m_dir.file("fields.tif"), {d});
        m_handle = std::make_shared<TiffHandle>(m_dir.file("fields.tif"), "r");
    }

    TempDir m_dir;
    std::shared_ptr<TiffHandle> m_handle;
};

} // namespace

TEST_F(TiffFieldReaderTest, readsUnknownFieldsByTheirStoredType)
{
    const auto longs = readField(*m_handle, 65432);
    EXPECT_EQ(longs->dataType().id(), dravel::DataTypeId::UINT32);
    // 4000000000 is above the signed 32-bit range, so this shows the values are kept unsigned.
    EXPECT_EQ(elements<uint32_t>(longs), (std::vector<uint32_t>{7, 8, 4000000000u}));

    // Only the first of several NUL-separated strings.
    const auto text = readField(*m_handle, 65433);
    ASSERT_TRUE(text->isText());
    EXPECT_EQ(text->text(), "a");

    // Anonymous IFD fields are stored on 64 bits.
    const auto ifd = readField(*m_handle, 65434);
    EXPECT_EQ(ifd->dataType().id(), dravel::DataTypeId::UINT64);
    EXPECT_EQ(elements<uint64_t>(ifd), std::vector<uint64_t>{1234});
}

TEST_F(TiffFieldReaderTest, readsKnownFieldsByTheirDefinition)
{
    const auto stoNits = readField(*m_handle, TIFFTAG_STONITS);
    EXPECT_EQ(stoNits->dataType().id(), dravel::DataTypeId::DOUBLE);
    EXPECT_EQ(elements<double>(stoNits), std::vector<double>{2.5});

    EXPECT_EQ(elements<uint8_t>(readField(*m_handle, TIFFTAG_DNGVERSION)), (std::vector<uint8_t>{1, 4, 0, 0}));

    const auto packet = readField(*m_handle, TIFFTAG_XMLPACKET);
    // The XML packet comes back as raw bytes, not as text.
    EXPECT_EQ(packet->dataType().id(), dravel::DataTypeId::UINT8);
    EXPECT_EQ(elements<uint8_t>(packet), (std::vector<uint8_t>{'<', 'x', '/', '>', '!'}));

    const auto cellWidth = readField(*m_handle, TIFFTAG_CELLWIDTH);
    EXPECT_EQ(cellWidth->dataType().id(), dravel::DataTypeId::UINT16);
    EXPECT_EQ(elements<uint16_t>(cellWidth), std::vector<uint16_t>{7});

    // libtiff hands DotRange back through two pointers.
    EXPECT_EQ(elements<uint16_t>(readField(*m_handle, TIFFTAG_DOTRANGE)), (std::vector<uint16_t>{3, 250}));
}

TEST_F(TiffFieldReaderTest, aFieldTheDirectoryLacksGivesNoValue)
{
    EXPECT_FALSE(readField(*m_handle, TIFFTAG_COPYRIGHT));
}

// 0 is below the first TIFF type, 14 and 15 fall in the gap between TIFF_IFD and TIFF_LONG8, and
// 19 is past TIFF_IFD8. Each must throw dravel::Error with the message "invalid type".
TEST(TiffFieldReader, typesThatNameNoTiffTypeAreInvalid)
{
    for (int type : {0, 14, 15, 19}) {
        try {
            TiffFieldReader::elementKind(type);
            ADD_FAILURE() << type;
        } catch (const dravel::Error& error) {
            EXPECT_STREQ(error.what(), "invalid type");
        }
    }
    EXPECT_EQ(TiffFieldReader::elementKind(TIFF_IFD8), TiffFieldReader::ElementKind::U64);
    // Signed rationals are read as 32-bit floats.
    EXPECT_EQ(TiffFieldReader::elementKind(TIFF_SRATIONAL), TiffFieldReader::ElementKind::FLOAT32);
}
