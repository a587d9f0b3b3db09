// Tests of SubSamplingDecoder: every pixel from its own unit per layout and type, and its refusals.
#include "SubSamplingDecoder.h"

#include <dravel/Error.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A block layout and, for each output element in pixel order (Y, Cb, Cr per pixel), the
// index of the source element it must come from.
struct LayoutCase {
    const char* name;
    // Size of the block in pixels, which need not be a multiple of the factors.
    uint64_t width, height;
    // Subsampling factors: pixels per unit across and down.
    uint16_t h, v;
    // Number of source elements: each padded unit holds h × v Y samples followed by one Cb and one
    // Cr.
    std::size_t sourceCount;
    std::vector<std::size_t> sourceIndexOfOutput;
};

const std::vector<LayoutCase>& layoutCases()
{
    // In "2x2 whole units" each unit holds 6 elements, Y0..Y3 then Cb4 and Cr5, and unit 1 starts
    // at 6. Pixel (0,0) is 0,4,5 and pixel (1,0) is 1,4,5. Pixel (2,0) is in unit 1, so it is
    // 6,10,11. Row 1 takes each unit's second Y row, 2 and 3. In "2x2 odd width and height" (3 ×
    // 3, four units of 6), pixel (2,0) takes Y6. Row 2 uses units 2 and 3, so Y12, Y13 and Y18.
    // The padding Y7, 9, 14, 15, 19, 20 and 21 is never read.
    static const std::vector<LayoutCase> cases = {
        {"2x2 whole units", 4, 2, 2, 2, 12,
         {0, 4, 5, 1, 4, 5, 6, 10, 11, 7, 10, 11,
          2, 4, 5, 3, 4, 5, 8, 10, 11, 9, 10, 11}},
        {"1x1 keeps the order", 2, 1, 1, 1, 6, {0, 1, 2, 3, 4, 5}},
        {"4x1 whole units", 4, 2, 4, 1, 12,
         {0, 4, 5, 1, 4, 5, 2, 4, 5, 3, 4, 5,
          6, 10, 11, 7, 10, 11, 8, 10, 11, 9, 10, 11}},
        // Odd sides: the last unit of each row and column is padded; its padding is skipped.
        {"2x2 odd width and height", 3, 3, 2, 2, 24,
         {0, 4, 5, 1, 4, 5, 6, 10, 11,
          2, 4, 5, 3, 4, 5, 8, 10, 11,
          12, 16, 17, 13, 16, 17, 18, 22, 23}},
        {"4x1 odd width", 5, 2, 4, 1, 24,
         {0, 4, 5, 1, 4, 5, 2, 4, 5, 3, 4, 5, 6, 10, 11,
          12, 16, 17, 13, 16, 17, 14, 16, 17, 15, 16, 17, 18, 22, 23}},
        {"2x2 one pixel", 1, 1, 2, 2, 6, {0, 4, 5}},
    };
    return cases;
}

// Distinct values that use the sign and the fraction where the type has them.
template <typename T>
T sampleValue(std::size_t i)
{
    // Examples: floats give 0.5, -0.75, -2; signed types give -1, -4, -7; unsigned types give max,
    // max - 7. For the 24 elements used, every value stays distinct even in 8 bits, so a wrong
    // source index shows as a wrong value.
    if constexpr (std::is_floating_point_v<T>) return static_cast<T>(i) * T(-1.25) + T(0.5);
    else if constexpr (std::is_signed_v<T>) return static_cast<T>(-static_cast<int>(i) * 3 - 1);
    else return static_cast<T>(std::numeric_limits<T>::max() - i * 7);
}

template <typename T>
struct TypeTraits;
// Maps each element type to its DataType: three components of that primitive at that bit depth, as
// the decoder is given it.
#define SUBSAMPLING_TYPE(T, primitive, bits)                                                         \
    template <>                                                                                      \
    struct TypeTraits<T> {                                                                           \
        static dravel::DataType type() { return dravel::DataType(dravel::PrimitiveTypeId::primitive, 3, bits); } \
    };
SUBSAMPLING_TYPE(uint8_t, UNSIGNED_INTEGER, 8)
SUBSAMPLING_TYPE(uint16_t, UNSIGNED_INTEGER, 16)
SUBSAMPLING_TYPE(uint32_t, UNSIGNED_INTEGER, 32)
SUBSAMPLING_TYPE(uint64_t, UNSIGNED_INTEGER, 64)
SUBSAMPLING_TYPE(int8_t, SIGNED_INTEGER, 8)
SUBSAMPLING_TYPE(int16_t, SIGNED_INTEGER, 16)
SUBSAMPLING_TYPE(int32_t, SIGNED_INTEGER, 32)
SUBSAMPLING_TYPE(int64_t, SIGNED_INTEGER, 64)
SUBSAMPLING_TYPE(float, FLOATING_POINT, 32)
SUBSAMPLING_TYPE(double, FLOATING_POINT, 64)
#undef SUBSAMPLING_TYPE

template <typename T>
class SubSamplingDecoderTypedTest : public ::testing::Test {};
using ElementTypes = ::testing::Types<uint8_t, uint16_t, uint32_t, uint64_t, int8_t, int16_t, int32_t, int64_t, float, double>;
// Runs EveryPixelComesFromItsOwnUnit once for each of the ten element types.
TYPED_TEST_SUITE(SubSamplingDecoderTypedTest, ElementTypes);

TYPED_TEST(SubSamplingDecoderTypedTest, EveryPixelComesFromItsOwnUnit)
{
    using T = TypeParam;
    for (const auto& c : layoutCases()) {
        SCOPED_TRACE(c.name);
        std::vector<T> source(c.sourceCount);
        for (std::size_t i = 0; i < source.size(); ++i) source[i] = sampleValue<T>(i);
        // Exactly sized buffers, the output offset by one byte: AddressSanitizer catches any
        // access beyond them and the decoder must not rely on alignment.
        std::vector<uint8_t> sourceBytes(source.size() * sizeof(T));
        // The source bytes hold exactly sourceCount elements, so a read past the last padded unit
        // leaves the buffer.
        std::memcpy(sourceBytes.data(), source.data(), sourceBytes.size());
        // Three elements per pixel; for example, 4 × 2 pixels of uint16_t give 4 * 2 * 3 * 2 = 48
        // bytes.
        const std::size_t outputBytes = c.width * c.height * 3 * sizeof(T);
        std::vector<uint8_t> output(outputBytes + 1);

        SubSamplingDecoder::decode(sourceBytes.data(), sourceBytes.size(), output.data() + 1, outputBytes,
                                   TypeTraits<T>::type(), dravel::Vector2u64{c.width, c.height},
                                   dravel::Vector2u16{c.h, c.v});

        std::vector<T> decoded(c.width * c.height * 3);
        // The result is copied out from the same one-byte offset into a typed vector, so it can be
        // compared element by element.
        std::memcpy(decoded.data(), output.data() + 1, outputBytes);
        std::vector<T> expected;
        // The expected output is built by looking up each listed source index in the same sample
        // values.
        for (std::size_t index : c.sourceIndexOfOutput) expected.push_back(source[index]);
        EXPECT_EQ(decoded, expected);
    }
}

TEST(SubSamplingDecoderTest, RefusesTypesItCannotRearrange)
{
    struct Case {
        dravel::DataType type;
        const char* message;
    };
    // Each case is refused either for its primitive type or for a bit depth the decoder does not
    // handle, each with its own message.
    const std::vector<Case> cases = {
        {dravel::DataType(dravel::PrimitiveTypeId::UNKNOWN, 3, 8), "imcompatible types"},
        {dravel::DataType(dravel::PrimitiveTypeId::UNICODE_STRING, 3, 8), "imcompatible types"},
        {dravel::DataType(dravel::PrimitiveTypeId::UNSIGNED_INTEGER, 3, 12), "Unsupported unsigned integer bit depth"},
        {dravel::DataType(dravel::PrimitiveTypeId::SIGNED_INTEGER, 3, 4), "Unsupported signed integer bit depth"},
        {dravel::DataType(dravel::PrimitiveTypeId::FLOATING_POINT, 3, 16), "Unsupported floating point bit depth"},
    };
    // 64 bytes are enough for a 2 × 2 block at any depth here, so the size check is not what
    // refuses these cases.
    std::vector<uint8_t> source(64, 1);
    for (const auto& c : cases) {
        std::vector<uint8_t> output(64, 0xEE);
        try {
            SubSamplingDecoder::decode(source.data(), source.size(), output.data(), output.size(), c.type,
                                       dravel::Vector2u64{2, 2}, dravel::Vector2u16{2, 2});
            // Reached only when decode returned instead of throwing.
            ADD_FAILURE() << "no error for " << c.message;
        } catch (const dravel::Error& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        EXPECT_EQ(output, std::vector<uint8_t>(64, 0xEE)) << "written before the type was accepted";
    }
}

TEST(SubSamplingDecoderTest, RefusesBuffersTooSmallForTheBlock)
{
    // A 3 x 3 block with 2 x 2 factors needs 4 padded units (24 elements) and 27 outputs.
    const dravel::DataType type(dravel::PrimitiveTypeId::UNSIGNED_INTEGER, 3, 16);
    struct Case {
        const char* name;
        std::size_t sourceBytes;
        std::size_t outputBytes;
    };
    // For a 3 × 3 block with 2 × 2 factors, the source needs 24 elements of 2 bytes (48 bytes) and
    // the output 27 elements (54 bytes). Each case falls short on one side. 12 elements cover only
    // half the padded units.
    const std::vector<Case> cases = {
        {"source one element short", 23 * 2, 27 * 2},
        {"source holds whole units only", 12 * 2, 27 * 2},
        {"destination one element short", 24 * 2, 26 * 2},
        {"empty source", 0, 27 * 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> source(c.sourceBytes, 1);
        std::vector<uint8_t> output(c.outputBytes, 0xEE);
        EXPECT_THROW(SubSamplingDecoder::decode(source.data(), source.size(), output.data(), output.size(), type,
                                                dravel::Vector2u64{3, 3}, dravel::Vector2u16{2, 2}),
                     dravel::Error);
        // A refused call must leave the destination as it was.
        EXPECT_EQ(output, std::vector<uint8_t>(c.outputBytes, 0xEE));
    }
}

TEST(SubSamplingDecoderTest, HugeBlockIsRefusedNotWrapped)
{
    // width * height * 3 wraps around 2^64 to a small number.
    const uint64_t width = (uint64_t{1} << 62) + 1;
    std::vector<uint8_t> source(16), output(16);
    EXPECT_THROW(SubSamplingDecoder::decode(source.data(), source.size(), output.data(), output.size(),
                                            dravel::DataTypeId::VEC3_UINT8, dravel::Vector2u64{width, 4},
                                            dravel::Vector2u16{1, 1}),
                 dravel::Error);
}

} // namespace
