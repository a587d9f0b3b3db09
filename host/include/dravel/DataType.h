// DataType and DataTypeId: the element types of views, packed into one 64-bit identifier.
#pragma once

#include <dravel/Enums.h>
#include <dravel/Export.h>

#include <cstdint>
#include <string>
#include <utility>

namespace dravel {

// identifier = interpretation * 2^32 + primitive type * 2^16 + components * 2^8 + bit depth
enum class DataTypeId : uint64_t {
    UNKNOWN = 0,
    UINT8 = 65800ULL,
    UINT16 = 65808ULL,
    UINT32 = 65824ULL,
    UINT64 = 65856ULL,
    INT8 = 131336ULL,
    INT16 = 131344ULL,
    INT32 = 131360ULL,
    INT64 = 131392ULL,
    FLOAT = 196896ULL,
    DOUBLE = 196928ULL,
    UTF8_STRING = 262408ULL,
    UTF16_STRING = 262416ULL,
    UTF32_STRING = 262432ULL,
    VEC2_UINT8 = 66056ULL,
    VEC2_UINT16 = 66064ULL,
    VEC2_UINT32 = 66080ULL,
    VEC2_UINT64 = 66112ULL,
    VEC2_INT8 = 131592ULL,
    VEC2_INT16 = 131600ULL,
    VEC2_INT32 = 131616ULL,
    VEC2_INT64 = 131648ULL,
    VEC2_FLOAT = 197152ULL,
    VEC2_DOUBLE = 197184ULL,
    VEC3_UINT8 = 66312ULL,
    VEC3_UINT16 = 66320ULL,
    VEC3_UINT32 = 66336ULL,
    VEC3_UINT64 = 66368ULL,
    VEC3_INT8 = 131848ULL,
    VEC3_INT16 = 131856ULL,
    VEC3_INT32 = 131872ULL,
    VEC3_INT64 = 131904ULL,
    VEC3_FLOAT = 197408ULL,
    VEC3_DOUBLE = 197440ULL,
    VEC4_UINT8 = 66568ULL,
    VEC4_UINT16 = 66576ULL,
    VEC4_UINT32 = 66592ULL,
    VEC4_UINT64 = 66624ULL,
    VEC4_INT8 = 132104ULL,
    VEC4_INT16 = 132112ULL,
    VEC4_INT32 = 132128ULL,
    VEC4_INT64 = 132160ULL,
    VEC4_FLOAT = 197664ULL,
    VEC4_DOUBLE = 197696ULL,
    COMPLEX_FLOAT = 4295164448ULL,
    COMPLEX_DOUBLE = 4295164480ULL,
    MATRIX2_FLOAT = 8590132256ULL,
    MATRIX2_DOUBLE = 8590132288ULL,
    MATRIX3_FLOAT = 8590133536ULL,
    MATRIX3_DOUBLE = 8590133568ULL,
    MATRIX4_FLOAT = 8590135328ULL,
    MATRIX4_DOUBLE = 8590135360ULL,
    SYM_MATRIX2_FLOAT = 12885099296ULL,
    SYM_MATRIX2_DOUBLE = 12885099328ULL,
    SYM_MATRIX3_FLOAT = 12885100064ULL,
    SYM_MATRIX3_DOUBLE = 12885100096ULL,
};

// The element type of a view: bits per component, component count, primitive type, interpretation.
// Read as one 64-bit number (bit depth in the lowest byte) it equals its DataTypeId.
class DRAVEL_API DataType {
public:
    DataType();
    DataType(DataTypeId id); // implicit: views compare and build types from identifiers
    DataType(PrimitiveTypeId primitiveType, uint8_t componentCount, uint8_t bitDepth);

    uint8_t bitDepth() const { return m_bitDepth; }
    uint8_t elementCount() const { return m_dimension; }
    PrimitiveTypeId primitiveType() const { return m_primitiveType; }
    DataTypeInterpretation interpretation() const { return m_interpretation; }

    // Wide enough for every declared type (MATRIX4_DOUBLE has 1024 bits).
    int32_t bitCount() const { return static_cast<int32_t>(m_dimension) * static_cast<int32_t>(m_bitDepth); }
    // Signed arithmetic: a type of 0 bits counts one byte.
    int32_t byteCount() const { return (bitCount() - 1) / 8 + 1; }

    DataTypeId id() const;

    // The type of one component of a vector type.
    static DataType extractScalarType(const DataType& type);
    // {minimum, maximum} of the values the type can hold.
    static std::pair<double, double> standardRange(const DataType& type);

    // The identifier's name ("UINT8", "VEC3_UINT16") or a descriptive form for other types.
    std::string toString() const;

    bool operator==(const DataType& other) const;
    bool operator!=(const DataType& other) const;

private:
    uint8_t m_bitDepth;
    uint8_t m_dimension;
    PrimitiveTypeId m_primitiveType;
    DataTypeInterpretation m_interpretation;
};

static_assert(sizeof(DataType) == 8, "a data type is its 64-bit identifier");

} // namespace dravel
