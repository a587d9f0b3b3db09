// Tests of DataUnpack: sub-byte and 12-bit samples, reading only the bytes that hold them.
#include <sorvex/DataUnpack.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

using UnpackFunction = void (*)(const uint8_t*, uint8_t*, uint64_t, uint64_t);

// The offset counts samples from the start of the source; the number of samples unpacked is the
// size of expected.
struct SubByteCase {
    const char* name;
    UnpackFunction unpack;
    std::vector<uint8_t> source;
    uint64_t offset;
    std::vector<uint8_t> expected;
};

// The source is copied into a buffer of exactly its size, so AddressSanitizer reports any
// read past the bytes that hold the requested samples.
std::unique_ptr<uint8_t[]> exactCopy(const std::vector<uint8_t>& bytes)
{
    auto copy = std::make_unique<uint8_t[]>(bytes.size());
    std::memcpy(copy.get(), bytes.data(), bytes.size());
    return copy;
}

// 0xA5 is 1010 0101, read from the top bit down; at offset 6 in {0xA5, 0xFF} the last two bits 0,
// 1 are followed by 1, 1 from the second byte, and 0x1B is 00 01 10 11, so offset 1 gives 1, 2, 3.
TEST(DataUnpackTest, SubByteSamplesExpandMostSignificantFirst)
{
    const std::vector<SubByteCase> cases = {
        {"1-bit whole byte", sorvex::DataUnpack::unpack1, {0xA5}, 0, {1, 0, 1, 0, 0, 1, 0, 1}},
        {"1-bit across bytes", sorvex::DataUnpack::unpack1, {0xA5, 0xFF}, 6, {0, 1, 1, 1}},
        {"1-bit from second byte", sorvex::DataUnpack::unpack1, {0x00, 0x80}, 8, {1, 0}},
        {"2-bit", sorvex::DataUnpack::unpack2, {0x1B}, 1, {1, 2, 3}},
        {"2-bit across bytes", sorvex::DataUnpack::unpack2, {0x1B, 0xE4}, 3, {3, 3, 2, 1, 0}},
        {"4-bit", sorvex::DataUnpack::unpack4, {0x12, 0x34}, 1, {2, 3}},
        {"4-bit whole", sorvex::DataUnpack::unpack4, {0x12, 0x34}, 0, {1, 2, 3, 4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto source = exactCopy(c.source);
        // The output is one element longer than needed and filled with 0xEE, so the last element
        // shows any write beyond count.
        std::vector<uint8_t> output(c.expected.size() + 1, 0xEE);
        c.unpack(source.get(), output.data(), c.expected.size(), c.offset);
        EXPECT_EQ(std::vector<uint8_t>(output.begin(), output.end() - 1), c.expected);
        EXPECT_EQ(output.back(), 0xEE) << "wrote past count";
    }
}

struct TwelveBitCase {
    const char* name;
    std::vector<uint8_t> source;
    uint64_t offset;
    std::vector<uint16_t> expected;
};

// Three bytes hold two samples: 0xAB, 0xCD gives 0xABC from the first byte and the high nibble of
// the second, and 0xCD, 0xEF gives 0xDEF from the low nibble and the third byte; the two-byte
// source shows that a lone first sample reads no third byte.
TEST(DataUnpackTest, TwelveBitSamplesReadOnlyTheBytesTheyOccupy)
{
    const std::vector<TwelveBitCase> cases = {
        {"one group", {0xAB, 0xCD, 0xEF}, 0, {0xABC, 0xDEF}},
        {"second sample only", {0xAB, 0xCD, 0xEF}, 1, {0xDEF}},
        {"first sample reads two bytes", {0xAB, 0xCD}, 0, {0xABC}},
        {"odd offset over two groups", {0xAB, 0xCD, 0xEF, 0x12, 0x34, 0x56}, 1, {0xDEF, 0x123, 0x456}},
        {"ends on a first sample", {0xAB, 0xCD, 0xEF, 0x12, 0x34}, 1, {0xDEF, 0x123}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto source = exactCopy(c.source);
        // An odd start keeps the 16-bit output unaligned.
        std::vector<uint8_t> output(2 * c.expected.size() + 1);
        sorvex::DataUnpack::unpack12(source.get(), output.data() + 1, c.expected.size(), c.offset);
        std::vector<uint16_t> values(c.expected.size());
        // The values are copied back out because the output starts at an odd address.
        std::memcpy(values.data(), output.data() + 1, 2 * values.size());
        EXPECT_EQ(values, c.expected);
    }
}

// With count 0, all four functions must return without reading the source or writing the output.
TEST(DataUnpackTest, CountZeroTouchesNothing)
{
    // A null source would crash on any read.
    uint8_t output = 0xEE;
    sorvex::DataUnpack::unpack1(nullptr, &output, 0, 0);
    sorvex::DataUnpack::unpack2(nullptr, &output, 0, 0);
    sorvex::DataUnpack::unpack4(nullptr, &output, 0, 0);
    sorvex::DataUnpack::unpack12(nullptr, &output, 0, 0);
    EXPECT_EQ(output, 0xEE);
}

} // namespace
