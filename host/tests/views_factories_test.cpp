// Tests of the image view factories: memory, buffer, uniform, channel, subsampled and assembled views.
#include "views_test_helpers.h"

#include <dravel/Error.h>
#include <dravel/Extensions.h>
#include <dravel/Factories.h>

#include <gtest/gtest.h>

#include <array>
#include <cstring>

using namespace dravel;

TEST(InMemoryView, ReadsWritesAndRefusesRegionsOutside)
{
    auto view = ImageViewFactory::allocate({4, 3}, DataTypeId::UINT16);
    EXPECT_TRUE(view->capabilities().has(ImageCapability::READ_WRITE));
    EXPECT_TRUE(view->capabilities().has(ImageCapability::MEMORY_ACCESS));
    EXPECT_EQ(view->bufferSize(), 4u * 3u * 2u);
    ASSERT_NE(view->properties(), nullptr);
    EXPECT_EQ(view->properties()->imageInfo().dataType(), DataType(DataTypeId::UINT16));

    const std::array<uint16_t, 4> block = {1, 2, 3, 4};
    view->writeRegion(RegionXu64({1, 1}, {2, 2}), block.data());
    std::array<uint16_t, 12> all{};
    view->readRegion(RegionXu64::createFullRegion(view->shape()), all.data());
    EXPECT_EQ(all, (std::array<uint16_t, 12>{0, 0, 0, 0, 0, 1, 2, 0, 0, 3, 4, 0}));
    EXPECT_EQ(readOne16(view, {2, 2}), 4);

    uint16_t sink[16];
    for (const auto& region : {RegionXu64({3, 0}, {2, 1}), RegionXu64({0, 3}, {1, 1}), RegionXu64({0}, {1}),
                               RegionXu64({0, 0, 0}, {1, 1, 1})})
        EXPECT_THROW(view->readRegion(region, sink), Error);
    EXPECT_THROW(view->writeRegion(RegionXu64({0, 2}, {1, 2}), block.data()), Error);
}

TEST(InMemoryView, UnknownExtensionIsRefusedByName)
{
    auto view = ImageViewFactory::allocate({2, 2}, DataTypeId::UINT8);
    try {
        view->extension(6);
        FAIL() << "extension 6 answered";
    } catch (const Error& error) {
        EXPECT_STREQ(error.what(), "Extension 6 not found");
    }
    EXPECT_THROW(view->tilingInfo(), Error);
    ASSERT_NE(view->viewOrigin(), nullptr);
    EXPECT_EQ(view->viewOrigin()->dataOrigin(), ViewDataOrigin::CPU_MEMORY);
}

TEST(BufferView, ReadsCallerMemoryAndChecksItsSize)
{
    std::array<uint8_t, 6> pixels = {1, 2, 3, 4, 5, 6};
    auto view = ImageViewFactory::fromBuffer({3, 2}, DataTypeId::UINT8, pixels.data(), pixels.size());
    std::array<uint8_t, 2> column{};
    view->readRegion(RegionXu64({2, 0}, {1, 2}), column.data());
    EXPECT_EQ(column, (std::array<uint8_t, 2>{3, 6}));
    EXPECT_EQ(view->buffer(), pixels.data());
    EXPECT_THROW(ImageViewFactory::fromBuffer({3, 3}, DataTypeId::UINT8, pixels.data(), pixels.size()), Error);
}

TEST(UniformView, EveryElementIsTheValueKeptByTheView)
{
    std::array<uint8_t, 3> rgb = {7, 8, 9};
    auto view = ImageViewFactory::uniform({1000, 1000}, DataTypeId::VEC3_UINT8, rgb.data());
    rgb = {0, 0, 0}; // the view keeps its own copy
    EXPECT_EQ(view->buffer(), nullptr);
    EXPECT_EQ(view->bufferSize(), 0u);
    std::vector<uint8_t> values(2 * 3 * 3);
    view->readRegion(RegionXu64({998, 5}, {2, 3}), values.data());
    for (std::size_t i = 0; i < values.size(); i += 3) {
        EXPECT_EQ(values[i], 7);
        EXPECT_EQ(values[i + 1], 8);
        EXPECT_EQ(values[i + 2], 9);
    }
    EXPECT_EQ(view->viewOrigin()->dataOrigin(), ViewDataOrigin::GENERATED);
    EXPECT_THROW(ImageViewFactory::uniform({2, 2}, DataTypeId::UINT8, nullptr), Error);
}

TEST(ExtractChannel, GivesOneComponentOfEveryElement)
{
    std::array<uint8_t, 8> rgba = {1, 2, 3, 4, 5, 6, 7, 8};
    auto view = ImageViewFactory::fromBuffer({2, 1}, DataTypeId::VEC4_UINT8, rgba.data(), rgba.size());
    for (std::size_t channel = 0; channel < 4; ++channel) {
        auto plane = ImageViewFactory::extractChannel(view, channel);
        EXPECT_EQ(plane->dataType(), DataType(DataTypeId::UINT8));
        EXPECT_EQ(plane->shape(), view->shape());
        std::array<uint8_t, 2> values{};
        plane->readRegion(RegionXu64::createFullRegion(plane->shape()), values.data());
        EXPECT_EQ(values[0], rgba[channel]);
        EXPECT_EQ(values[1], rgba[4 + channel]);
    }
    EXPECT_THROW(ImageViewFactory::extractChannel(view, 4), Error);
    EXPECT_THROW(ImageViewFactory::extractChannel(nullptr, 0), Error);
}

TEST(SubSample, KeepsEveryFactorthSampleOnEveryAxis)
{
    struct Case {
        VectorXu64 shape;
        uint64_t factor;
        VectorXu64 expected;
    };
    for (const auto& c : {Case{{5, 3}, 2, {3, 2}}, Case{{4, 4}, 2, {2, 2}}, Case{{1, 1}, 2, {1, 1}}, Case{{7, 2}, 3, {3, 1}},
                          Case{{6, 5, 3}, 2, {3, 3, 2}}, Case{{5, 3}, 1, {5, 3}}}) {
        auto source = patternImage(c.shape);
        auto reduced = ImageViewFactory::subSample(source, c.factor);
        EXPECT_EQ(reduced->shape(), c.expected);
        // Element (i, j) is source element (f i, f j): the pattern value x + 10 y scales by f.
        const auto values = readAll16(reduced);
        EXPECT_EQ(values.back(), (c.expected[0] - 1) * c.factor + 10 * (c.expected[1] - 1) * c.factor +
                                     (c.shape.size() > 2 ? 100 * (c.expected[2] - 1) * c.factor : 0));
    }
    auto source = patternImage({5, 5});
    auto reduced = ImageViewFactory::subSample(source, 2);
    EXPECT_EQ(readOne16(reduced, {1, 2}), 2 + 40);
    std::array<uint16_t, 4> box{};
    reduced->readRegion(RegionXu64({1, 1}, {2, 2}), box.data());
    EXPECT_EQ(box, (std::array<uint16_t, 4>{22, 24, 42, 44}));
    EXPECT_THROW(ImageViewFactory::subSample(source, 0), Error);

    // Large enough to be read in several bands.
    auto large = ImageViewFactory::subSample(patternImage({4096, 4096}), 3);
    ASSERT_EQ(large->shape(), (VectorXu64{1366, 1366}));
    const auto values = readAll16(large);
    for (uint64_t y : {0u, 681u, 682u, 683u, 1365u})
        for (uint64_t x : {0u, 1365u})
            EXPECT_EQ(values[y * 1366 + x], static_cast<uint16_t>(3 * x + 30 * y)) << x << ", " << y;
}

TEST(ViewsWithoutAxes, EveryHostViewReadsTheOneElement)
{
    uint16_t stored = 4321;
    auto point = ImageViewFactory::allocate({}, DataTypeId::UINT16);
    point->write({}, &stored);
    const uint8_t rgb[3] = {7, 8, 9};
    auto colour = ImageViewFactory::uniform({}, DataTypeId::VEC3_UINT8, rgb);
    auto line = patternImage({3}, 40);

    const std::vector<std::pair<std::shared_ptr<ImageView>, uint16_t>> cases = {
        {point, 4321},
        {ImageViewFactory::fromBuffer({}, DataTypeId::UINT16, &stored, sizeof stored), 4321},
        {ImageViewFactory::subSample(point, 3), 4321},
        {ImageViewFactory::subSample(ImageViewFactory::subSample(point, 2), 5), 4321},
        {ImageViewFactory::copyInMemory(point), 4321},
        {ImageViewFactory::fromImageView(point, nullptr, nullptr), 4321},
        {MultiImageViewFactory::unstack(line, 0)->frame(2), 42},
        {ImageViewFactory::subSample(MultiImageViewFactory::unstack(line, 0)->frame(1), 2), 41},
        {ImageViewFactory::extractChannel(colour, 1), 8},
        {ImageViewFactory::uniform({}, DataTypeId::UINT16, &stored), 4321},
    };
    for (const auto& [view, expected] : cases) {
        ASSERT_EQ(view->dimensionCount(), 0u);
        const std::size_t bytes = static_cast<std::size_t>(view->dataType().byteCount());
        // The element and a guard byte after it: nothing is written past the one element.
        std::vector<uint8_t> region(bytes + 1, 0xAB), single(bytes + 1, 0xAB);
        view->readRegion(RegionXu64::createFullRegion(view->shape()), region.data());
        view->read({}, single.data());
        EXPECT_EQ(region, single);
        EXPECT_EQ(region.back(), 0xAB);
        const uint16_t value = bytes == 1 ? region[0] : static_cast<uint16_t>(region[0] | region[1] << 8);
        EXPECT_EQ(value, expected);
        EXPECT_THROW(view->readRegion(RegionXu64({0}, {1}), region.data()), Error);
    }
    EXPECT_THROW(MultiImageViewFactory::unstack(point, 0), Error);
}

TEST(CopyInMemory, CopiesPixelsPropertiesAndMetadataWithoutGaps)
{
    auto source = ImageViewFactory::subSample(patternImage({6, 4}), 2);
    auto copy = ImageViewFactory::copyInMemory(source);
    ASSERT_NE(copy->buffer(), nullptr);
    ASSERT_EQ(copy->bufferSize(), 3u * 2u * 2u);
    const auto* values = static_cast<const uint16_t*>(copy->bufferReadOnly());
    const std::array<uint16_t, 6> expected = {0, 2, 4, 20, 22, 24};
    EXPECT_EQ(0, std::memcmp(values, expected.data(), sizeof expected));
    EXPECT_EQ(copy->properties()->calibration().spacing(), source->properties()->calibration().spacing());
    // The copy's origin derives from its source's.
    ASSERT_EQ(copy->viewOrigin()->parentCount(), 1u);
    EXPECT_EQ(copy->viewOrigin()->parent(0)->uid(), source->viewOrigin()->uid());
}

TEST(AssembleChannels, FoldsTheChannelAxisIntoTheElement)
{
    auto planes = patternImage({2, 2, 3}); // X, Y, C
    auto properties = ImageProperties::fromDataType(DataTypeId::UINT16);
    properties->imageInfo().setAxesInterpretation(ImageType(ImageTypeId::IMAGE).add(ImageDimension::CHANNEL));
    properties->imageInfo().setInterpretation(ImageInterpretation::RGB);
    planes->setProperties(properties);

    auto assembled = ImageViewFactory::assembleChannels(planes);
    EXPECT_EQ(assembled->shape(), (VectorXu64{2, 2}));
    EXPECT_EQ(assembled->dataType(), DataType(DataTypeId::VEC3_UINT16));
    EXPECT_EQ(assembled->properties()->imageInfo().interpretation(), ImageInterpretation::RGB);
    EXPECT_FALSE(assembled->properties()->imageInfo().axesInterpretation().has(ImageDimension::CHANNEL));
    std::array<uint16_t, 12> rgb{};
    assembled->readRegion(RegionXu64::createFullRegion(assembled->shape()), rgb.data());
    EXPECT_EQ(rgb, (std::array<uint16_t, 12>{0, 100, 200, 1, 101, 201, 10, 110, 210, 11, 111, 211}));

    // Without a CHANNEL axis there is nothing to fold.
    EXPECT_THROW(ImageViewFactory::assembleChannels(patternImage({2, 2, 3})), Error);
}
