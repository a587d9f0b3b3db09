// Tests of TiffExtractor: frames built on demand and kept, missing or refused directories, origins.
#include "StandardTiffFrameExtractor.h"
#include "TiffExtractor.h"
#include "TiffHandle.h"

#include "extractor_LogCapture.h"
#include "zelvar_Fixtures.h"

#include <dravel/Error.h>
#include <dravel/Extensions.h>
#include <dravel/Factories.h>
#include <dravel/Region.h>

#include <tiffio.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace zelvar_test;

namespace {

using StandardExtractor = TiffExtractor<StandardTiffFrameExtractor>;

// Reads the whole frame with one full-region call; the buffer holds shape[0] * shape[1] bytes, one
// per element, so it fits only frames whose elements are a single byte.
std::vector<uint8_t> readAll(const std::shared_ptr<dravel::ImageView>& frame)
{
    const auto& shape = frame->shape();
    std::vector<uint8_t> pixels(shape[0] * shape[1]);
    frame->readRegion(dravel::RegionXu64::createFullRegion(shape), pixels.data());
    return pixels;
}

// Builds the expected samples row by row with x fastest, the order a full-region read fills its
// buffer; e.g. width 5, length 2 gives 10 values, sample (x, y) at y * 5 + x.
std::vector<uint8_t> expectedPixels(uint32_t width, uint32_t length, size_t directory)
{
    std::vector<uint8_t> pixels;
    for (uint32_t y = 0; y < length; ++y)
        for (uint32_t x = 0; x < width; ++x)
            pixels.push_back(sampleAt(x, y, width, directory));
    return pixels;
}

class MultiFrame : public ::testing::Test {
protected:
    // Sets up the linked plug-in's logger before any extractor exists, then writes three
    // directories of distinct sizes (4x3, 5x2, 3x6), so a frame's shape shows which directory it
    // was built from.
    void SetUp() override
    {
        linkedPluginLogger();
        m_path = m_dir.file("three.tif");
        writeTiff(m_path, {sized(4, 3), sized(5, 2), sized(3, 6)});
    }

    TempDir m_dir;
    std::string m_path;
};

} // namespace

TEST_F(MultiFrame, BuildsFramesOnDemandAndKeepsThem)
{
    StandardExtractor extractor(std::make_shared<TiffHandle>(m_path, "r"));
    EXPECT_EQ(extractor.frameCount(), 3u);
    EXPECT_TRUE(extractor.capabilities().has(dravel::MultiImageCapability::READ));
    EXPECT_FALSE(extractor.metadata());

    const auto third = extractor.frame(2);
    // Asking again for the same index must return the very same kept frame object, not a rebuilt
    // one.
    EXPECT_EQ(extractor.frame(2), third);
    EXPECT_EQ(third->shape()[0], 3u);
    EXPECT_EQ(third->shape()[1], 6u);

    // Frames share one handle: reading them in turn must each select their own directory.
    EXPECT_EQ(readAll(extractor.frame(1)), expectedPixels(5, 2, 1));
    EXPECT_EQ(readAll(third), expectedPixels(3, 6, 2));
    EXPECT_EQ(readAll(extractor.frame(0)), expectedPixels(4, 3, 0));
}

TEST_F(MultiFrame, IndexWithoutDirectoryFailsAndIsNotKept)
{
    StandardExtractor extractor(std::make_shared<TiffHandle>(m_path, "r"));
    const auto first = extractor.frame(0);
    // Index 3 is the first past the three directories; 2^32 and 2^32 + 1 lie past any 32-bit
    // directory number, and ~0 is the largest index. Each is asked twice, so a failure is not kept
    // as a frame and fails again the same way.
    for (const uint64_t index : {uint64_t(3), uint64_t(1000), uint64_t(1) << 32, (uint64_t(1) << 32) + 1, ~uint64_t(0)}) {
        EXPECT_EQ(errorOf([&] { extractor.frame(index); }), "Impossible to open frame") << index;
        EXPECT_EQ(errorOf([&] { extractor.frame(index); }), "Impossible to open frame") << index;
    }
    // After the failures, frame 0 is still the kept object and frame 1 still reads its own
    // directory, so failed lookups leave the shared handle usable.
    EXPECT_EQ(extractor.frame(0), first);
    EXPECT_EQ(readAll(extractor.frame(1)), expectedPixels(5, 2, 1));
}

TEST(MultiFrameOrder, FramesReadInAnyOrderEachGetTheirOwnDirectory)
{
    linkedPluginLogger();
    TempDir dir;
    const std::string path = dir.file("six.tif");
    std::vector<Directory> directories;
    // Six directories of width 3 + d and length 2 + d % 3, e.g. d = 4 gives 7x3, so neighbours
    // differ in shape.
    for (uint32_t d = 0; d < 6; ++d)
        directories.push_back(sized(3 + d, 2 + d % 3));
    writeTiff(path, directories);

    // Forward steps read the next directory where the current one ends; every other move
    // walks the chain: both must land on the asked directory, also after a missing one.
    const std::vector<std::vector<uint64_t>> orders = {
        {0, 1, 2, 3, 4, 5}, {5, 4, 3, 2, 1, 0}, {0, 2, 1, 2, 3, 5, 4, 5}, {3, 4, 5, 6, 0, 1, 6, 5}};
    // Each order gets a fresh extractor and handle, so frames kept by one order cannot hide a
    // wrong directory choice in the next; the last order asks twice for the missing index 6
    // between valid ones.
    for (const auto& order : orders) {
        StandardExtractor extractor(std::make_shared<TiffHandle>(path, "r"));
        for (const uint64_t index : order) {
            // Indices past the last directory must fail with the open error and must not disturb
            // the reads that follow.
            if (index >= directories.size()) {
                EXPECT_EQ(errorOf([&] { extractor.frame(index); }), "Impossible to open frame");
                continue;
            }
            const Directory& d = directories[index];
            EXPECT_EQ(readAll(extractor.frame(index)), expectedPixels(d.width, d.length, index)) << index;
        }
    }
}

TEST_F(MultiFrame, OriginFollowsTheHandle)
{
    // The extractor is held by a shared pointer so it can be dropped while one of its frames is
    // still in use.
    const auto check = [](const std::shared_ptr<TiffHandle>& handle, dravel::ViewDataOrigin origin) {
        auto extractor = std::make_shared<StandardExtractor>(handle);
        const auto own = extractor->viewOrigin();
        ASSERT_TRUE(own);
        EXPECT_EQ(own->displayName(), "TiffPlugin Extractor");
        EXPECT_EQ(own->dataOrigin(), origin);
        EXPECT_EQ(own->parentCount(), 0u);

        // A frame outlives its multi-frame view and keeps naming it as its parent.
        const auto frame = extractor->frame(1);
        // Drops the last reference to the multi-frame view; the frame must keep its parent's
        // origin record and still read through the handle.
        extractor.reset();
        const auto frameOrigin = frame->viewOrigin();
        EXPECT_EQ(frameOrigin->displayName(), "TiffPlugin frame Extractor");
        EXPECT_EQ(frameOrigin->dataOrigin(), origin);
        ASSERT_EQ(frameOrigin->parentCount(), 1u);
        EXPECT_EQ(frameOrigin->parent(0)->uid(), own->uid());
        EXPECT_EQ(readAll(frame), expectedPixels(5, 2, 1));
    };
    // A handle opened from a path reports the data as coming from the drive; one opened on a
    // stream reports an unknown origin.
    check(std::make_shared<TiffHandle>(m_path, "r"), dravel::ViewDataOrigin::DRIVE);
    check(std::make_shared<TiffHandle>(dravel::StreamAccessFactory::openFileRead(m_path), "r"), dravel::ViewDataOrigin::UNKNOWN);

    StandardExtractor extractor(std::make_shared<TiffHandle>(m_path, "r"));
    // Extension id 1 is not one the extractor offers, so the lookup fails with the id in the
    // message.
    EXPECT_EQ(errorOf([&] { extractor.extension(1); }), "Extension 1 not found");
}

TEST(MultiFrameRefusedDirectory, LaterFrameFailsEveryTimeWhileTheFirstStands)
{
    // Writing the ZSTD directory needs the codec in libtiff, so the test cannot run without it.
    if (!TIFFIsCODECConfigured(COMPRESSION_ZSTD))
        GTEST_SKIP() << "libtiff was built without ZSTD";
    linkedPluginLogger();
    TempDir dir;
    const auto path = dir.file("zstd.tif");
    Directory refused;
    refused.compression = COMPRESSION_ZSTD;
    // The first directory uses the default Directory and reads as 4x3; only the second is stored
    // with ZSTD.
    writeTiff(path, {Directory{}, refused});

    StandardExtractor extractor(std::make_shared<TiffHandle>(path, "r"));
    EXPECT_EQ(extractor.frameCount(), 2u);
    // The refused directory fails each time it is asked, so the refusal is not kept as a frame.
    EXPECT_EQ(errorOf([&] { extractor.frame(1); }), "Unsupported compression");
    EXPECT_EQ(errorOf([&] { extractor.frame(1); }), "Unsupported compression");
    EXPECT_EQ(readAll(extractor.frame(0)), expectedPixels(4, 3, 0));
}
