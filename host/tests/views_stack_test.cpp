// Tests of stacking and unstacking views, relabelled views and in-memory frame collections.
#include "views_test_helpers.h"

#include <dravel/Error.h>
#include <dravel/Extensions.h>
#include <dravel/Factories.h>
#include <dravel/TestSupport.h>

#include <gtest/gtest.h>

#include <array>

using namespace dravel;

namespace {

std::shared_ptr<MultiImageView> collect(const std::vector<std::shared_ptr<ImageView>>& views)
{
    auto collection = MultiImageViewFactory::create();
    for (const auto& view : views) collection->addFrame(view);
    return collection;
}

std::vector<ImageDimension> axesOf(const std::shared_ptr<ImageView>& view)
{
    return view->properties()->imageInfo().axesInterpretation().dimensions();
}

} // namespace

TEST(Stack, NewAxisTakesItsPlaceInTheFixedOrder)
{
    // Stacking SEQUENCE first, then SLICE, still gives X, Y, Z, T.
    const uint64_t sizeZ = 3, sizeT = 2;
    std::vector<std::shared_ptr<ImageView>> timeStacks;
    for (uint64_t z = 0; z < sizeZ; ++z) {
        std::vector<std::shared_ptr<ImageView>> planes;
        for (uint64_t t = 0; t < sizeT; ++t) planes.push_back(patternImage({4, 2}, static_cast<uint16_t>(1000 * t + 100 * z)));
        auto overTime = ImageViewFactory::stack(collect(planes), ImageDimension::SEQUENCE);
        EXPECT_EQ(overTime->shape(), (VectorXu64{4, 2, sizeT}));
        timeStacks.push_back(overTime);
    }
    auto volume = ImageViewFactory::stack(collect(timeStacks), ImageDimension::SLICE);
    EXPECT_EQ(volume->shape(), (VectorXu64{4, 2, sizeZ, sizeT}));
    EXPECT_EQ(axesOf(volume), (std::vector<ImageDimension>{ImageDimension::COLUMN, ImageDimension::ROW, ImageDimension::SLICE,
                                                          ImageDimension::SEQUENCE}));
    for (uint64_t t = 0; t < sizeT; ++t)
        for (uint64_t z = 0; z < sizeZ; ++z) EXPECT_EQ(readOne16(volume, {3, 1, z, t}), 1000 * t + 100 * z + 13);

    // A region across every axis lands X-fastest.
    std::array<uint16_t, 8> box{};
    volume->readRegion(RegionXu64({1, 1, 1, 0}, {2, 1, 2, 2}), box.data());
    EXPECT_EQ(box, (std::array<uint16_t, 8>{111, 112, 211, 212, 1111, 1112, 1211, 1212}));
    EXPECT_TRUE(volume->capabilities().has(ImageCapability::READ));
}

TEST(Stack, ChannelGoesBetweenSliceAndSequence)
{
    auto overTime = ImageViewFactory::stack(collect({patternImage({2, 2}), patternImage({2, 2})}), ImageDimension::SEQUENCE);
    auto withChannels = ImageViewFactory::stack(collect({overTime, overTime, overTime}), ImageDimension::CHANNEL);
    EXPECT_EQ(withChannels->shape(), (VectorXu64{2, 2, 3, 2}));
    EXPECT_EQ(axesOf(withChannels), (std::vector<ImageDimension>{ImageDimension::COLUMN, ImageDimension::ROW,
                                                                ImageDimension::CHANNEL, ImageDimension::SEQUENCE}));
    // The multi-image form stacks along SEQUENCE.
    auto sequence = ImageViewFactory::stack(collect({patternImage({3, 2}), patternImage({3, 2}, 50)}));
    EXPECT_EQ(sequence->shape(), (VectorXu64{3, 2, 2}));
    EXPECT_EQ(readOne16(sequence, {2, 1, 1}), 62);
}

TEST(Stack, UndescribedAxesStayUndescribed)
{
    // A 1-D view keeps the default {COLUMN, ROW}, which does not describe its one axis.
    const auto line = patternImage({5});
    auto overTime = ImageViewFactory::stack(collect({line, line}), ImageDimension::SEQUENCE);
    EXPECT_EQ(overTime->shape(), (VectorXu64{5, 2}));
    EXPECT_EQ(axesOf(overTime), std::vector<ImageDimension>{});
    // So the next stack puts its axis last and still claims nothing.
    auto volume = ImageViewFactory::stack(collect({overTime, overTime, overTime}), ImageDimension::SLICE);
    EXPECT_EQ(volume->shape(), (VectorXu64{5, 2, 3}));
    EXPECT_EQ(axesOf(volume), std::vector<ImageDimension>{});
    EXPECT_EQ(readOne16(volume, {4, 1, 2}), 4);

    // A stack of views without axes has the one new axis.
    auto points = ImageViewFactory::stack(collect({ImageViewFactory::allocate({}, DataTypeId::UINT16)}), ImageDimension::CHANNEL);
    EXPECT_EQ(points->shape(), (VectorXu64{1}));
}

TEST(Stack, RefusesMismatchedOrRepeatedAxes)
{
    auto small = patternImage({2, 2});
    auto wide = patternImage({3, 2});
    auto bytes = ImageViewFactory::allocate({2, 2}, DataTypeId::UINT8);
    for (const auto& frames : {std::vector<std::shared_ptr<ImageView>>{small, wide}, std::vector<std::shared_ptr<ImageView>>{small, bytes},
                               std::vector<std::shared_ptr<ImageView>>{}}) {
        EXPECT_THROW(ImageViewFactory::stack(collect(frames), ImageDimension::SLICE), Error);
    }
    try {
        ImageViewFactory::stack(collect({small, wide}), ImageDimension::SLICE);
    } catch (const Error& error) {
        EXPECT_NE(std::string(error.what()).find("different shapes"), std::string::npos) << error.what();
    }
    auto stacked = ImageViewFactory::stack(collect({small, small}), ImageDimension::SLICE);
    EXPECT_THROW(ImageViewFactory::stack(collect({stacked, stacked}), ImageDimension::SLICE), Error);
    EXPECT_THROW(ImageViewFactory::stack(collect({small}), ImageDimension::COLUMN), Error);
}

TEST(Stack, HoldsItsFramesAndDerivesItsOrigin)
{
    std::array<uint8_t, 1> zero = {0};
    auto plane = ImageViewFactory::uniform({2, 2}, DataTypeId::UINT8, zero.data());
    std::weak_ptr<ImageView> watched = plane;
    auto stacked = ImageViewFactory::stack(collect({plane, plane}), ImageDimension::SLICE);
    const uint64_t planeUid = plane->viewOrigin()->uid();
    plane.reset();
    EXPECT_FALSE(watched.expired()); // the stack keeps its frames (and their files) alive

    auto origin = stacked->viewOrigin();
    EXPECT_EQ(origin->dataOrigin(), ViewDataOrigin::GENERATED);
    ASSERT_EQ(origin->parentCount(), 2u);
    EXPECT_EQ(origin->parent(1)->uid(), planeUid);
    EXPECT_THROW(origin->parent(2), Error);

    auto memory = ImageViewFactory::allocate({2, 2}, DataTypeId::UINT8);
    auto mixed = ImageViewFactory::stack(collect({memory, watched.lock()}), ImageDimension::SLICE);
    EXPECT_EQ(mixed->viewOrigin()->dataOrigin(), ViewDataOrigin::COMPOSITE);
    EXPECT_NE(mixed->viewOrigin()->uid(), stacked->viewOrigin()->uid());
}

TEST(FromImageView, AnswersNewPropertiesAndForwardsOtherExtensions)
{
    auto tiled = test::withTiling(patternImage({100, 70}), {64, 64});
    auto properties = ImageProperties::fromDataType(DataTypeId::UINT16);
    properties->calibration().setUnit("um");
    auto relabelled = ImageViewFactory::fromImageView(tiled, properties, nullptr);

    EXPECT_EQ(relabelled->spatialUnit(), "um");
    EXPECT_EQ(relabelled->metadata(), nullptr);
    EXPECT_EQ(readOne16(relabelled, {99, 69}), 99 + 690);
    auto tiling = relabelled->tilingInfo();
    EXPECT_EQ(tiling->maxTileSize(), (VectorXu64{64, 64}));
    EXPECT_EQ(tiling->tileCount(), 4u);
    EXPECT_EQ(tiling->tileRegion(3), RegionXu64({64, 64}, {36, 6}));

    // Its origin is its own, with the source's as parent; empty properties fall back to the source's.
    ASSERT_EQ(relabelled->viewOrigin()->parentCount(), 1u);
    EXPECT_EQ(relabelled->viewOrigin()->parent(0)->uid(), tiled->viewOrigin()->uid());
    EXPECT_EQ(relabelled->viewOrigin()->dataOrigin(), ViewDataOrigin::CPU_MEMORY);
    auto same = ImageViewFactory::fromImageView(relabelled, nullptr, nullptr);
    EXPECT_EQ(same->spatialUnit(), "um");
}

TEST(Unstack, GivesTheSlicesOfAThreeDimensionalView)
{
    auto volume = patternImage({3, 2, 4});
    auto properties = ImageProperties::fromDataType(DataTypeId::UINT16);
    properties->imageInfo().setAxesInterpretation(ImageType(ImageTypeId::IMAGE).add(ImageDimension::SLICE));
    volume->setProperties(properties);

    auto slices = MultiImageViewFactory::unstack(volume, 2);
    ASSERT_EQ(slices->frameCount(), 4u);
    for (uint64_t z = 0; z < 4; ++z) {
        auto slice = slices->frame(z);
        EXPECT_EQ(slice->shape(), (VectorXu64{3, 2}));
        EXPECT_EQ(readAll16(slice), (std::vector<uint16_t>{static_cast<uint16_t>(100 * z), static_cast<uint16_t>(100 * z + 1),
                                                          static_cast<uint16_t>(100 * z + 2), static_cast<uint16_t>(100 * z + 10),
                                                          static_cast<uint16_t>(100 * z + 11), static_cast<uint16_t>(100 * z + 12)}));
        EXPECT_EQ(axesOf(slice), (std::vector<ImageDimension>{ImageDimension::COLUMN, ImageDimension::ROW}));
        EXPECT_THROW(slice->tilingInfo(), Error);
    }
    EXPECT_THROW(slices->frame(4), Error);
    EXPECT_THROW(MultiImageViewFactory::unstack(volume, 3), Error);
    // Unstacking then stacking again along the same kind restores the volume.
    EXPECT_EQ(readAll16(ImageViewFactory::stack(slices, ImageDimension::SLICE)), readAll16(volume));
}

TEST(Collection, AppendsReplacesAndRemovesFrames)
{
    auto collection = MultiImageViewFactory::create();
    EXPECT_EQ(collection->frameCount(), 0u);
    auto a = patternImage({1, 1}, 1), b = patternImage({1, 1}, 2), c = patternImage({1, 1}, 3);
    collection->addFrame(a);
    collection->addFrame(b);
    collection->setFrame(0, c);
    EXPECT_EQ(collection->frame(0), c);
    collection->removeFrame(0);
    EXPECT_EQ(collection->frame(0), b);
    EXPECT_THROW(collection->addFrame(nullptr), Error);
    EXPECT_THROW(collection->removeFrame(1), Error);
    EXPECT_NE(collection->viewOrigin(), nullptr);
    EXPECT_THROW(collection->extension(1), Error);
}

TEST(TestSupport, AttachesALookUpTable)
{
    const std::array<uint16_t, 6> colours = {1, 2, 3, 4, 5, 6};
    auto view = test::withLut(ImageViewFactory::allocate({2, 2}, DataTypeId::UINT8),
                              LookUpTable(DataTypeId::VEC3_UINT16, 2, colours.data()));
    auto lut = view->extension<LutExtension>();
    ASSERT_NE(lut, nullptr);
    EXPECT_EQ(lut->lut().count(), 2u);
    EXPECT_EQ(static_cast<const uint16_t*>(lut->lut().buffer())[5], 6);
    EXPECT_EQ(view->viewOrigin()->dataOrigin(), ViewDataOrigin::CPU_MEMORY);
    EXPECT_THROW(view->tilingInfo(), Error);
}
