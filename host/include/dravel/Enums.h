// The host's enumerations: log levels, data origins, axis kinds, interpretations, capabilities, seek origins.
#pragma once

#include <cstdint>

namespace dravel {

// Scoped so that UNKNOWN, READ and WRITE can live in several enumerations of one namespace.

enum class LogLevel : int32_t {
    // Values rise as the level adds detail, from 0 (off) to 6 (trace).
    LOG_OFF = 0,
    LOG_CRITICAL = 1,
    LOG_ERR = 2,
    LOG_WARNING = 3,
    LOG_INFO = 4,
    LOG_DEBUG = 5,
    LOG_TRACE = 6,
};

enum class ViewDataOrigin : int32_t {
    UNKNOWN = 0,
    CPU_MEMORY = 1,
    DRIVE = 2,
    GPU_MEMORY = 3,
    NETWORK = 4,
    GENERATED = 5,
    COMPOSITE = 6,
};
// Equals the number of ViewDataOrigin values, 0 to 6, and must change with the enumeration.
constexpr std::size_t VIEW_DATA_ORIGIN_COUNT = 7;

// 16 bits, the width of the primitive-type field inside the 64-bit DataType identifier.
enum class PrimitiveTypeId : uint16_t {
    UNKNOWN = 0,
    UNSIGNED_INTEGER = 1,
    SIGNED_INTEGER = 2,
    FLOATING_POINT = 3,
    UNICODE_STRING = 4,
};

// 32 bits, filling the identifier's upper half above the primitive type.
enum class DataTypeInterpretation : uint32_t {
    RAW = 0,
    COMPLEX = 1,
    SQUARE_MATRIX = 2,
    SYMMETRIC_MATRIX = 3,
};

enum class ImageDimension : int32_t {
    COLUMN = 0,
    ROW = 1,
    SLICE = 2,
    CHANNEL = 3,
    SEQUENCE = 4,
};
// Equals the number of ImageDimension values, 0 to 4.
constexpr std::size_t IMAGE_DIMENSION_COUNT = 5;

enum class ImageInterpretation : int32_t {
    UNKNOWN = 0,
    GRAYSCALE = 1,
    LABEL = 2,
    BINARY = 3,
    CIE_XYZ = 17,
    CIE_XYZ_CHROMATICITY = 18,
    CIE_UVW = 20,
    CIE_LUV = 21,
    CIE_LAB = 22,
    RGB = 33,
    RGB_CHROMATICITY = 34,
    SRGB = 35,
    YUV = 49,
    YCC = 50,
    YIQ = 51,
    YDD = 52,
    HSL = 65,
    HSV = 66,
    CMYK = 81,
    MULTISPECTRAL = 255,
};

// Bit flags meant to be combined: READ_WRITE is READ|WRITE.
enum class ImageCapability : uint32_t {
    READ = 1,
    WRITE = 2,
    RESHAPE = 4,
    MEMORY_ACCESS = 8,
    READ_WRITE = 3,
};

enum class MultiImageCapability : uint32_t {
    READ = 1,
    WRITE = 2,
    READ_WRITE = 3,
};

enum class StreamAccessCapability : uint32_t {
    READ = 1,
    WRITE = 2,
    SEEK = 4,
    MEMORY_ACCESS = 8,
    READ_WRITE = 3,
    // READ_SEEK is READ|SEEK (1|4) and WRITE_SEEK is WRITE|SEEK (2|4).
    READ_SEEK = 5,
    WRITE_SEEK = 6,
};

enum class SeekOrigin : int32_t {
    BEGIN = 1,
    CURRENT = 2,
    END = 3,
};

// Access modes of DataStorage::open.
constexpr uint32_t STORAGE_MODE_READ = 1;
// Separate bits, 1 and 2, so the read and write modes do not share a value.
constexpr uint32_t STORAGE_MODE_WRITE = 2;

} // namespace dravel
