// Old-style JPEG frames of the corpus read again through one view: whole, by regions and by tiles in any order.

#include "frame_Fixtures.h"

#include <dravel/Extensions.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

using namespace frame_test;

namespace {

// Root of the third-party corpus, taken from the SORVEX_CORPUS_DIR macro at build time; the test
// skips when it is not a directory.
const std::filesystem::path CORPUS = SORVEX_CORPUS_DIR;

// Paths relative to CORPUS. A file that is absent is reported and skipped on its own; only when
// every one is absent does the test skip as a whole.
const char* const OJPEG_FILES[] = {
    "libtiff/images/ojpeg_chewey_subsamp21_multi_strip.tiff",
    "libtiff/images/ojpeg_single_strip_no_rowsperstrip.tiff",
    "libtiff/images/ojpeg_zackthecat_subsamp22_single_strip.tiff",
    "libtiffpic/zackthecat.tif",
};

// Cells of `cell` x `cell` over the frame, clipped at its edges, a band of whole rows, a column
// and the top-left corner, shuffled.
std::vector<dravel::RegionXu64> scrambledRegions(const dravel::VectorXu64& shape, uint64_t cell, unsigned seed)
{
    // Cells go in row-major order before the shuffle. With shape 40x20 and cell 16, x runs 0,16,32
    // (widths 16,16,8) and y runs 0,16 (heights 16,4), which gives 6 clipped cells.
    std::vector<dravel::RegionXu64> regions;
    for (uint64_t y = 0; y < shape[1]; y += cell)
        for (uint64_t x = 0; x < shape[0]; x += cell)
            regions.emplace_back(dravel::VectorXu64{x, y},
                                 dravel::VectorXu64{std::min(cell, shape[0] - x), std::min(cell, shape[1] - y)});
    // A band of min(3, length/2) whole rows starting at mid-height. With a length of 20 it starts
    // at row 10 and is 3 rows high.
    regions.emplace_back(dravel::VectorXu64{0, shape[1] / 2}, dravel::VectorXu64{shape[0], std::min<uint64_t>(3, shape[1] / 2)});
    // A one-pixel-wide column along the right edge, covering the full length.
    regions.emplace_back(dravel::VectorXu64{shape[0] - 1, 0}, dravel::VectorXu64{1, shape[1]});
    regions.emplace_back(dravel::VectorXu64{0, 0}, dravel::VectorXu64{std::min<uint64_t>(16, shape[0]), std::min<uint64_t>(16, shape[1])});
    // A fixed seed makes each shuffle repeat from run to run, so a failing order can be
    // reproduced.
    std::shuffle(regions.begin(), regions.end(), std::mt19937(seed));
    return regions;
}

} // namespace

TEST(FrameOldJpegTest, FramesReadAgainInAnyOrderGiveTheFirstWholeRead)
{
    if (!std::filesystem::is_directory(CORPUS))
        GTEST_SKIP() << "Third-party corpus not found at " << CORPUS << " (set SORVEX_CORPUS_DIR)";
    initLogger();
    // libtiff warns of the old-style JPEG compression at each directory read: not what is tested.
    auto logger = PluginLogger::logger();
    // The logger's level is saved before it is lowered to err, so that it can be put back
    // afterwards.
    const auto previousLevel = logger->level();
    logger->set_level(spdlog::level::err);
    // A shared_ptr built from nullptr with a deleter still calls the deleter when it is destroyed.
    // It acts as a scope guard, restoring the level even when an ASSERT returns from the test
    // early.
    const std::shared_ptr<void> restoreLevel(nullptr, [&](void*) { logger->set_level(previousLevel); });
    int files = 0;
    for (const char* name : OJPEG_FILES) {
        const std::filesystem::path path = CORPUS / name;
        SCOPED_TRACE(name);
        if (!std::filesystem::exists(path)) {
            std::cout << "skipped, not in the corpus: " << path << "\n";
            continue;
        }
        ++files;
        auto file = openFile(path.string());
        // The directory count is read through the handle's call, which runs the lambda on the
        // underlying TIFF*.
        const auto directories = file.handle->call([](TIFF* tif) { return TIFFNumberOfDirectories(tif); });
        for (tdir_t index = 0; index < directories; ++index) {
            SCOPED_TRACE(testing::Message() << "directory " << index);
            auto frame = file.frame(index);
            const dravel::VectorXu64 shape = frame->shape();
            const uint64_t elementBytes = frame->dataType().byteCount();
            // The first whole read is the reference for everything below. Reading it a second time
            // straight away checks that a repeated read of the same frame gives the same bytes.
            const auto whole = readAll(*frame);
            EXPECT_EQ(readAll(*frame), whole);

            // With blocks kept between regions, and with none: every region decodes again.
            for (const uint64_t bound : {uint64_t(64) << 20, uint64_t(0)}) {
                // Each bound is active for one pass over the regions: 64 MiB in the first pass, 0
                // in the second.
                const CacheBound cacheBound(bound);
                for (const uint64_t cell : {uint64_t(16), uint64_t(37)})
                    for (const auto& region : scrambledRegions(shape, cell, static_cast<unsigned>(cell + index))) {
                        SCOPED_TRACE(testing::Message() << "bound " << bound << " region " << region.origin()[0] << ","
                                                        << region.origin()[1] << " " << region.size()[0] << "x"
                                                        << region.size()[1]);
                        // ASSERT rather than EXPECT: the first mismatching region ends the test
                        // instead of flooding the output with hundreds of failures.
                        ASSERT_EQ(readRegion(*frame, region), crop(whole, shape[0], elementBytes, region));
                    }
            }

            // Only tiled directories take the tile pass; stripped ones end with the final whole
            // read.
            if (file.handle->call([](TIFF* tif) { return TIFFIsTiled(tif); })) {
                const auto tiling = frame->tilingInfo();
                const dravel::VectorXu64 tileSize = tiling->maxTileSize();
                // This is a ceiling division. For a width of 100 with 32-pixel tiles it gives 4
                // columns, the last one 4 pixels wide.
                const uint64_t columns = (shape[0] + tileSize[0] - 1) / tileSize[0];
                // The buffer holds one full tile. Edge tiles fill only part of it, and only that
                // part is compared.
                std::vector<uint8_t> tile(tileSize[0] * tileSize[1] * elementBytes);
                // Last tile first: each one goes back before the last decoded.
                for (uint64_t n = tiling->tileCount(); n-- > 0;) {
                    SCOPED_TRACE(testing::Message() << "tile " << n);
                    frame->readTile(n, tile.data());
                    // Tiles are numbered row-major. With 4 columns, tile 5 lies at column 1 and
                    // row 1, so x = 1 * tileWidth and y = 1 * tileLength.
                    const uint64_t x = n % columns * tileSize[0];
                    const uint64_t y = n / columns * tileSize[1];
                    // The tile's rectangle is clipped to the frame, so right and bottom edge tiles
                    // compare only their in-frame pixels.
                    const dravel::RegionXu64 inside({x, y}, {std::min(tileSize[0], shape[0] - x), std::min(tileSize[1], shape[1] - y)});
                    // The tile buffer is cropped with its own stride, tileSize[0]; the whole image
                    // is cropped with the frame width.
                    EXPECT_EQ(crop(tile, tileSize[0], elementBytes, dravel::RegionXu64({0, 0}, inside.size())),
                              crop(whole, shape[0], elementBytes, inside));
                }
            }
            // This read comes after every scrambled region and reversed tile. It must still equal
            // the first read, so no state left by those reads may change the result.
            EXPECT_EQ(readAll(*frame), whole);
        }
    }
    // Runs only after every listed file has been tried.
    if (files == 0) GTEST_SKIP() << "no old-style JPEG file in the corpus at " << CORPUS;
}
