// Tests of Indexer layouts, RegionCopier boxes and their refusals, and unique view identifiers.
#include <dravel/Error.h>
#include <dravel/Indexer.h>

#include <gtest/gtest.h>

#include <numeric>
#include <set>
#include <vector>

using dravel::Indexer;
using dravel::RegionCopier;
using dravel::VectorXu64;

TEST(CoreIndexing, IndexerLayouts)
{
    const Indexer xFastest({4, 3, 2}, dravel::DataTypeId::VEC3_UINT16);
    // With axis 0 fastest, sizes {4, 3, 2} give strides {1, 4, 12}, so {1, 2, 1} lies at 1 + 8 +
    // 12 = 21.
    EXPECT_EQ(xFastest.strides(), (VectorXu64{1, 4, 12}));
    EXPECT_EQ(xFastest.offset({1, 2, 1}), 1u + 8u + 12u);
    EXPECT_EQ(xFastest.elementCount(), 24u);
    // 24 elements of 6 bytes each, since VEC3_UINT16 has 48 bits.
    EXPECT_EQ(xFastest.byteCount(), 24u * 6u);

    // An OME plane order: Z, C, T after the two image axes, listed fastest first.
    const Indexer planes({1, 1, 5, 3, 2}, std::vector<std::size_t>{0, 1, 2, 3, 4});
    // With order {0, 1, 2, 3, 4} the strides are {1, 1, 1, 5, 15}, so {0, 0, 2, 1, 1} lies at 2 +
    // 5 + 15 = 22.
    EXPECT_EQ(planes.offset({0, 0, 2, 1, 1}), 2u + 5u * (1u + 3u * 1u));
    const Indexer channelsFirst({1, 1, 5, 3, 2}, std::vector<std::size_t>{0, 1, 3, 2, 4});
    // With axis 3 listed before axis 2, axis 3 becomes the faster one with stride 1 and axis 2
    // gets stride 3, so the same point lies at 1 + 6 + 15 = 22.
    EXPECT_EQ(channelsFirst.offset({0, 0, 2, 1, 1}), 1u + 3u * (2u + 5u * 1u));

    // The order must name each axis exactly once, offsets need one coordinate per axis, and 2^40 ×
    // 2^40 = 2^80 elements do not fit a 64-bit count.
    EXPECT_THROW(Indexer({2, 2}, std::vector<std::size_t>{0, 0}), dravel::InvalidArgument);
    EXPECT_THROW(Indexer({2, 2}, std::vector<std::size_t>{0}), dravel::InvalidArgument);
    EXPECT_THROW(xFastest.offset({1, 1}), dravel::InvalidArgument);
    EXPECT_THROW(Indexer({uint64_t(1) << 40, uint64_t(1) << 40}), dravel::InvalidArgument);
}

namespace {

// Copies with RegionCopier and with a plain per-element loop, and compares.
void expectCopyMatchesReference(const Indexer& from, const Indexer& to, const VectorXu64& fromOrigin,
                                const VectorXu64& toOrigin, const VectorXu64& size, const dravel::DataType& type)
{
    const std::size_t element = static_cast<std::size_t>(type.byteCount());
    std::vector<uint8_t> source(from.elementCount() * element);
    std::iota(source.begin(), source.end(), uint8_t(1));
    // Both destinations start zeroed, so any element the copier touches outside the box shows up
    // as a mismatch.
    std::vector<uint8_t> actual(to.elementCount() * element, 0), expected = actual;

    RegionCopier(from, to, fromOrigin, toOrigin, size, type).copy(source.data(), actual.data());

    VectorXu64 at = VectorXu64::createUniform(size.size(), 0);
    const uint64_t count = size.product();
    for (uint64_t n = 0; n < count; ++n) {
        uint64_t rest = n;
        // Splits n with axis 0 fastest: in a {5, 2} box, n = 7 gives {2, 1}.
        for (std::size_t axis = 0; axis < size.size(); ++axis) {
            at[axis] = rest % size[axis];
            rest /= size[axis];
        }
        // Offsets count elements, so they are scaled by the element's byte size before copying.
        const uint64_t s = from.offset(at + fromOrigin), d = to.offset(at + toOrigin);
        std::copy_n(source.begin() + static_cast<std::ptrdiff_t>(s * element), element,
                    expected.begin() + static_cast<std::ptrdiff_t>(d * element));
    }
    EXPECT_EQ(actual, expected);
}

} // namespace

TEST(CoreIndexing, RegionCopierBoxes)
{
    const dravel::DataType rgb16 = dravel::DataTypeId::VEC3_UINT16;
    {
        SCOPED_TRACE("strip row block into a larger image");
        // The box {2, 1} + {5, 2} ends at x = 7 and y = 3 in the 7×3 source, and {5, 6} + {5, 2}
        // ends at 10 and 8 in the 10×9 destination, so it touches the edges without passing them.
        expectCopyMatchesReference(Indexer({7, 3}, rgb16), Indexer({10, 9}, rgb16), {2, 1}, {5, 6}, {5, 2}, rgb16);
    }
    {
        SCOPED_TRACE("whole tile, fully contiguous");
        expectCopyMatchesReference(Indexer({4, 4}, rgb16), Indexer({4, 4}, rgb16), {0, 0}, {0, 0}, {4, 4}, rgb16);
    }
    {
        SCOPED_TRACE("three axes, partial on every axis");
        const dravel::DataType u8 = dravel::DataTypeId::UINT8;
        expectCopyMatchesReference(Indexer({5, 4, 3}, u8), Indexer({3, 2, 2}, u8), {1, 2, 1}, {0, 0, 0}, {3, 2, 2}, u8);
    }
    {
        SCOPED_TRACE("four axes, the first three folded into one run");
        const dravel::DataType u16 = dravel::DataTypeId::UINT16;
        expectCopyMatchesReference(Indexer({3, 2, 4, 3}, u16), Indexer({3, 2, 5, 2}, u16), {0, 0, 1, 1}, {0, 0, 2, 0},
                                   {3, 2, 3, 2}, u16);
    }
    {
        SCOPED_TRACE("no axes: one element");
        const dravel::DataType rgb8 = dravel::DataTypeId::VEC3_UINT8;
        // No axes means an empty size whose product is 1, so exactly one element is copied.
        expectCopyMatchesReference(Indexer({}, rgb8), Indexer({}, rgb8), {}, {}, {}, rgb8);
    }
    {
        SCOPED_TRACE("source with a permuted axis order (strided axis 0)");
        const dravel::DataType u16 = dravel::DataTypeId::UINT16;
        // Order {1, 0} puts axis 1 fastest, so in the source axis 0 has stride 3 instead of 1.
        expectCopyMatchesReference(Indexer({4, 3}, std::vector<std::size_t>{1, 0}), Indexer({4, 3}, u16), {0, 0}, {0, 0},
                                   {4, 3}, u16);
    }
}

TEST(CoreIndexing, RegionCopierRefusesBoxesOutsideEitherBuffer)
{
    const dravel::DataType u8 = dravel::DataTypeId::UINT8;
    // Origin 1 plus size 4 reaches 5 on an axis of 4.
    EXPECT_THROW(RegionCopier(Indexer({4, 4}), Indexer({4, 4}), {1, 0}, {0, 0}, {4, 1}, u8), dravel::InvalidArgument);
    // The destination box {1, 1} + {2, 2} reaches 3 on axes of 2.
    EXPECT_THROW(RegionCopier(Indexer({4, 4}), Indexer({2, 2}), {0, 0}, {1, 1}, {2, 2}, u8), dravel::InvalidArgument);
    // The two buffers and the box differ in axis count.
    EXPECT_THROW(RegionCopier(Indexer({4, 4}), Indexer({4}), {0, 0}, {0}, {1, 1}, u8), dravel::InvalidArgument);
    // UINT64_MAX + 2 wraps around to 1, which must still be refused instead of looking in range.
    EXPECT_THROW(RegionCopier(Indexer({4, 4}), Indexer({4, 4}), {UINT64_MAX, 0}, {0, 0}, {2, 1}, u8),
                 dravel::InvalidArgument);
    // An empty box copies nothing and touches neither buffer.
    RegionCopier(Indexer({4, 4}), Indexer({4, 4}), {0, 0}, {0, 0}, {0, 4}, u8).copy(nullptr, nullptr);
}

TEST(CoreIndexing, UidsAreUnique)
{
    std::set<uint64_t> seen;
    // 100 calls must all return distinct values, and none of them 0.
    for (int i = 0; i < 100; ++i) EXPECT_TRUE(seen.insert(dravel::UidGenerator::generate()).second);
    EXPECT_EQ(seen.count(0), 0u);
}
