// Tests of DataType: byte and bit counts, identifiers as packed fields, names and value ranges.
#include <dravel/DataType.h>

#include <gtest/gtest.h>

#include <cstring>

using dravel::DataType;
using dravel::DataTypeId;
using dravel::PrimitiveTypeId;

TEST(CoreDataType, ByteAndBitCounts)
{
    // Each case pairs a type with its expected bit and byte counts.
    struct Case {
        DataType type;
        int32_t bits;
        int32_t bytes;
    };
    // Bytes round bits up to whole bytes: 12 and 9 bits give 2, 1 bit gives 1, and UNKNOWN with 0
    // bits still reports 1 byte.
    const Case cases[] = {
        {DataType(DataTypeId::UNKNOWN), 0, 1},
        {DataType(DataTypeId::UINT8), 8, 1},
        {DataType(PrimitiveTypeId::UNSIGNED_INTEGER, 1, 12), 12, 2},
        {DataType(PrimitiveTypeId::UNSIGNED_INTEGER, 1, 1), 1, 1},
        {DataType(PrimitiveTypeId::UNSIGNED_INTEGER, 1, 9), 9, 2},
        {DataType(DataTypeId::VEC3_UINT16), 48, 6},
        {DataType(DataTypeId::VEC4_UINT8), 32, 4},
        {DataType(DataTypeId::VEC4_UINT64), 256, 32},
        {DataType(DataTypeId::MATRIX4_DOUBLE), 1024, 128},
    };
    for (const auto& c : cases) {
        // Names the failing type in the test output.
        SCOPED_TRACE(c.type.toString());
        EXPECT_EQ(c.type.bitCount(), c.bits);
        EXPECT_EQ(c.type.byteCount(), c.bytes);
    }
}

TEST(CoreDataType, IdentifierIsTheFieldsReadAsOneNumber)
{
    EXPECT_EQ(static_cast<uint64_t>(DataTypeId::UINT8), 65800u);
    EXPECT_EQ(static_cast<uint64_t>(DataTypeId::UINT16), 65808u);
    EXPECT_EQ(static_cast<uint64_t>(DataTypeId::UINT32), 65824u);
    EXPECT_EQ(static_cast<uint64_t>(DataTypeId::VEC3_UINT8), 66312u);
    EXPECT_EQ(static_cast<uint64_t>(DataTypeId::VEC3_UINT16), 66320u);
    EXPECT_EQ(static_cast<uint64_t>(DataTypeId::VEC4_UINT8), 66568u);

    for (DataTypeId id : {DataTypeId::UINT8, DataTypeId::VEC3_UINT16, DataTypeId::COMPLEX_DOUBLE,
                          DataTypeId::SYM_MATRIX3_DOUBLE, DataTypeId::UTF32_STRING}) {
        const DataType type(id);
        uint64_t raw = 0;
        // Reads the object's leading 8 bytes as one number; equality with the id shows the object
        // stores the id there, in the platform's byte order.
        std::memcpy(&raw, &type, sizeof raw);
        EXPECT_EQ(raw, static_cast<uint64_t>(id));
        EXPECT_EQ(type.id(), id);
    }

    const DataType matrix(DataTypeId::MATRIX3_FLOAT);
    EXPECT_EQ(matrix.interpretation(), dravel::DataTypeInterpretation::SQUARE_MATRIX);
    EXPECT_EQ(matrix.elementCount(), 9);
    EXPECT_EQ(matrix.bitDepth(), 32);
    EXPECT_EQ(matrix.primitiveType(), PrimitiveTypeId::FLOATING_POINT);
    // A type built from fields equals the named type with the same fields, and the primitive kind
    // takes part in equality.
    EXPECT_EQ(DataType(PrimitiveTypeId::UNSIGNED_INTEGER, 3, 16), DataType(DataTypeId::VEC3_UINT16));
    EXPECT_NE(DataType(PrimitiveTypeId::SIGNED_INTEGER, 3, 16), DataType(DataTypeId::VEC3_UINT16));
    EXPECT_EQ(DataType(), DataType(DataTypeId::UNKNOWN));
}

TEST(CoreDataType, NamesScalarsAndRanges)
{
    EXPECT_EQ(DataType(DataTypeId::VEC3_UINT16).toString(), "VEC3_UINT16");
    EXPECT_EQ(DataType(DataTypeId::SYM_MATRIX2_FLOAT).toString(), "SYM_MATRIX2_FLOAT");
    EXPECT_EQ(DataType(DataTypeId::UNKNOWN).toString(), "UNKNOWN");
    // Types without a named id get a name built from their fields, e.g. UINT12 or VEC3_UINT1.
    EXPECT_EQ(DataType(PrimitiveTypeId::UNSIGNED_INTEGER, 1, 12).toString(), "UINT12");
    EXPECT_EQ(DataType(PrimitiveTypeId::UNSIGNED_INTEGER, 3, 1).toString(), "VEC3_UINT1");

    // The scalar type keeps the primitive kind and bit depth and drops the element count.
    EXPECT_EQ(DataType::extractScalarType(DataTypeId::VEC4_UINT8), DataType(DataTypeId::UINT8));
    EXPECT_EQ(DataType::extractScalarType(DataTypeId::COMPLEX_FLOAT), DataType(DataTypeId::FLOAT));

    EXPECT_EQ(DataType::standardRange(DataTypeId::UINT8), std::make_pair(0.0, 255.0));
    EXPECT_EQ(DataType::standardRange(DataTypeId::VEC3_UINT16), std::make_pair(0.0, 65535.0));
    EXPECT_EQ(DataType::standardRange(DataTypeId::INT16), std::make_pair(-32768.0, 32767.0));
    // An unsigned range runs from 0 to 2^bits − 1, so 12 bits give 4095, and the range of a vector
    // type is that of its scalar.
    EXPECT_EQ(DataType::standardRange(DataType(PrimitiveTypeId::UNSIGNED_INTEGER, 1, 12)), std::make_pair(0.0, 4095.0));
    // The float range is checked only loosely, as negative below and above 1e38 on top.
    const auto floats = DataType::standardRange(DataTypeId::FLOAT);
    EXPECT_LT(floats.first, 0.0);
    EXPECT_GT(floats.second, 1e38);
}
