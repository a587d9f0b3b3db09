// DataType: packing into identifiers, scalar types, standard value ranges and type names.
#include <dravel/DataType.h>

#include <array>
#include <cmath>
#include <limits>

namespace dravel {

namespace {

// Pairs an identifier with its spelling. DRAVEL_NAMED stringizes the enumerator, so each name
// equals the enumerator's own name.
struct NamedType {
    DataTypeId id;
    const char* name;
};

#define DRAVEL_NAMED(n) NamedType{DataTypeId::n, #n}
constexpr std::array NAMED_TYPES = {
    DRAVEL_NAMED(UNKNOWN),        DRAVEL_NAMED(UINT8),          DRAVEL_NAMED(UINT16),
    DRAVEL_NAMED(UINT32),         DRAVEL_NAMED(UINT64),         DRAVEL_NAMED(INT8),
    DRAVEL_NAMED(INT16),          DRAVEL_NAMED(INT32),          DRAVEL_NAMED(INT64),
    DRAVEL_NAMED(FLOAT),          DRAVEL_NAMED(DOUBLE),         DRAVEL_NAMED(UTF8_STRING),
    DRAVEL_NAMED(UTF16_STRING),   DRAVEL_NAMED(UTF32_STRING),   DRAVEL_NAMED(VEC2_UINT8),
    DRAVEL_NAMED(VEC2_UINT16),    DRAVEL_NAMED(VEC2_UINT32),    DRAVEL_NAMED(VEC2_UINT64),
    DRAVEL_NAMED(VEC2_INT8),      DRAVEL_NAMED(VEC2_INT16),     DRAVEL_NAMED(VEC2_INT32),
    DRAVEL_NAMED(VEC2_INT64),     DRAVEL_NAMED(VEC2_FLOAT),     DRAVEL_NAMED(VEC2_DOUBLE),
    DRAVEL_NAMED(VEC3_UINT8),     DRAVEL_NAMED(VEC3_UINT16),    DRAVEL_NAMED(VEC3_UINT32),
    DRAVEL_NAMED(VEC3_UINT64),    DRAVEL_NAMED(VEC3_INT8),      DRAVEL_NAMED(VEC3_INT16),
    DRAVEL_NAMED(VEC3_INT32),     DRAVEL_NAMED(VEC3_INT64),     DRAVEL_NAMED(VEC3_FLOAT),
    DRAVEL_NAMED(VEC3_DOUBLE),    DRAVEL_NAMED(VEC4_UINT8),     DRAVEL_NAMED(VEC4_UINT16),
    DRAVEL_NAMED(VEC4_UINT32),    DRAVEL_NAMED(VEC4_UINT64),    DRAVEL_NAMED(VEC4_INT8),
    DRAVEL_NAMED(VEC4_INT16),     DRAVEL_NAMED(VEC4_INT32),     DRAVEL_NAMED(VEC4_INT64),
    DRAVEL_NAMED(VEC4_FLOAT),     DRAVEL_NAMED(VEC4_DOUBLE),    DRAVEL_NAMED(COMPLEX_FLOAT),
    DRAVEL_NAMED(COMPLEX_DOUBLE), DRAVEL_NAMED(MATRIX2_FLOAT),  DRAVEL_NAMED(MATRIX2_DOUBLE),
    DRAVEL_NAMED(MATRIX3_FLOAT),  DRAVEL_NAMED(MATRIX3_DOUBLE), DRAVEL_NAMED(MATRIX4_FLOAT),
    DRAVEL_NAMED(MATRIX4_DOUBLE), DRAVEL_NAMED(SYM_MATRIX2_FLOAT), DRAVEL_NAMED(SYM_MATRIX2_DOUBLE),
    DRAVEL_NAMED(SYM_MATRIX3_FLOAT), DRAVEL_NAMED(SYM_MATRIX3_DOUBLE),
};
#undef DRAVEL_NAMED

// Fallback name for a scalar, built from its primitive and bit depth; e.g. unsigned with 12 bits
// gives "UINT12". An unknown or unlisted primitive gives "PRIMITIVE<value>_<bits>".
std::string scalarName(PrimitiveTypeId primitive, unsigned bits)
{
    const std::string depth = std::to_string(bits);
    switch (primitive) {
    case PrimitiveTypeId::UNSIGNED_INTEGER: return "UINT" + depth;
    case PrimitiveTypeId::SIGNED_INTEGER: return "INT" + depth;
    case PrimitiveTypeId::FLOATING_POINT: return "FLOAT" + depth;
    case PrimitiveTypeId::UNICODE_STRING: return "UTF" + depth + "_STRING";
    case PrimitiveTypeId::UNKNOWN: break;
    }
    return "PRIMITIVE" + std::to_string(static_cast<unsigned>(primitive)) + "_" + depth;
}

// Name prefix for the interpretation. A value outside the enumeration, which an id's upper bits
// can hold, gives "INTERPRETATION_".
const char* interpretationPrefix(DataTypeInterpretation interpretation)
{
    switch (interpretation) {
    case DataTypeInterpretation::RAW: return "";
    case DataTypeInterpretation::COMPLEX: return "COMPLEX_";
    case DataTypeInterpretation::SQUARE_MATRIX: return "MATRIX_";
    case DataTypeInterpretation::SYMMETRIC_MATRIX: return "SYM_MATRIX_";
    }
    return "INTERPRETATION_";
}

} // namespace

// The empty type: no bits, no components, UNKNOWN primitive, RAW interpretation.
DataType::DataType()
    : m_bitDepth(0), m_dimension(0), m_primitiveType(PrimitiveTypeId::UNKNOWN), m_interpretation(DataTypeInterpretation::RAW)
{
}

// Unpacks the layout that id() packs: bits 0-7 bit depth, 8-15 component count, 16-31 primitive,
// 32 and up interpretation. An id that came from id() round-trips.
DataType::DataType(DataTypeId id)
    : m_bitDepth(static_cast<uint8_t>(static_cast<uint64_t>(id) & 0xFFu)),
      m_dimension(static_cast<uint8_t>((static_cast<uint64_t>(id) >> 8) & 0xFFu)),
      m_primitiveType(static_cast<PrimitiveTypeId>((static_cast<uint64_t>(id) >> 16) & 0xFFFFu)),
      m_interpretation(static_cast<DataTypeInterpretation>(static_cast<uint64_t>(id) >> 32))
{
}

// The interpretation is always RAW here; only the id constructor sets another.
DataType::DataType(PrimitiveTypeId primitiveType, uint8_t componentCount, uint8_t bitDepth)
    : m_bitDepth(bitDepth), m_dimension(componentCount), m_primitiveType(primitiveType),
      m_interpretation(DataTypeInterpretation::RAW)
{
}

DataTypeId DataType::id() const
{
    // E.g. 16 bits with 3 components sets the low 16 bits to 0x0310, with the primitive and
    // interpretation values above them.
    return static_cast<DataTypeId>((static_cast<uint64_t>(m_interpretation) << 32) |
                                   (static_cast<uint64_t>(m_primitiveType) << 16) |
                                   (static_cast<uint64_t>(m_dimension) << 8) | static_cast<uint64_t>(m_bitDepth));
}

// Keeps primitive and bit depth and sets the count to 1, except that 0 stays 0; the interpretation
// resets to RAW. A 4-component 16-bit type gives its 1-component 16-bit scalar.
DataType DataType::extractScalarType(const DataType& type)
{
    return DataType(type.m_primitiveType, type.m_dimension == 0 ? 0 : 1, type.m_bitDepth);
}

std::pair<double, double> DataType::standardRange(const DataType& type)
{
    const int bits = type.m_bitDepth;
    // A zero bit depth gives the empty range {0, 0}.
    if (bits == 0) return {0.0, 0.0};
    switch (type.m_primitiveType) {
    // Full integer range from the bit depth: 8-bit unsigned gives {0, 255} and 16-bit signed gives
    // {-32768, 32767}.
    case PrimitiveTypeId::UNSIGNED_INTEGER: return {0.0, std::ldexp(1.0, bits) - 1.0};
    case PrimitiveTypeId::SIGNED_INTEGER: return {-std::ldexp(1.0, bits - 1), std::ldexp(1.0, bits - 1) - 1.0};
    case PrimitiveTypeId::FLOATING_POINT:
        // Floating point up to 32 bits uses float's limits; larger depths use double's.
        if (bits <= 32) return {std::numeric_limits<float>::lowest(), std::numeric_limits<float>::max()};
        return {std::numeric_limits<double>::lowest(), std::numeric_limits<double>::max()};
    case PrimitiveTypeId::UNICODE_STRING:
    case PrimitiveTypeId::UNKNOWN: break;
    }
    // Strings, UNKNOWN and unlisted primitives have no range.
    return {0.0, 0.0};
}

std::string DataType::toString() const
{
    // A type whose id is in the table takes the table's name; any other type is spelled from its
    // fields.
    const DataTypeId own = id();
    for (const auto& named : NAMED_TYPES)
        if (named.id == own) return named.name;

    std::string text = interpretationPrefix(m_interpretation);
    // The count appears for every type that does not have exactly one component. So a RAW
    // 5-component 8-bit unsigned type gives "VEC5_UINT8", and a 0-component one gives "VEC0_...".
    if (m_dimension != 1) text += "VEC" + std::to_string(m_dimension) + "_";
    return text + scalarName(m_primitiveType, m_bitDepth);
}

// Compares packed ids, so all four fields must match.
bool DataType::operator==(const DataType& other) const { return id() == other.id(); }
bool DataType::operator!=(const DataType& other) const { return !(*this == other); }

} // namespace dravel
