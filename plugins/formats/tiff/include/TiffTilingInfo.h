// TiffTilingInfo: the tiling extension of a tiled TIFF frame (tile grid, tile regions, whole-tile reads).
#pragma once

#include <dravel/ArrayX.h>
#include <dravel/Extensions.h>
#include <dravel/Region.h>
#include <dravel/Vector.h>

#include <cstddef>
#include <cstdint>
#include <memory>

class TiffFrameExtractor;
class TiffHandle;

// The tiling extension of a tiled TIFF frame: tile size, tile ids on the grid (row by row
// from the top left, as libtiff numbers them), the image region of each tile, whole-tile reads.
// It refers to its frame without owning it; used after the frame is released it answers with
// dravel::Error instead of touching freed memory.
class TiffTilingInfo : public dravel::TilingInfoExtension {
public:
    TiffTilingInfo(TiffFrameExtractor* image, std::weak_ptr<const void> imageLifetime,
                   std::shared_ptr<TiffHandle> tiffHandle, const dravel::Vector2u64& gridShape,
                   const dravel::Vector2u64& tileSize, size_t tileCount, const dravel::Vector2u64& imageShape);
    ~TiffTilingInfo() override;

    const dravel::VectorXu64& maxTileSize() const override { return m_tileSize; }
    size_t tileCount() const override { return m_tileCount; }
    dravel::RegionXu64 tileRegion(size_t tileId) const override;
    const dravel::ArrayXu64& tilingGrid() const override { return m_tilingGrid; }
    void readTile(size_t tileIndex, void* dst) override;

protected:
    dravel::ImageView* image() override;

private:
    TiffFrameExtractor* liveImage() const;

    TiffFrameExtractor* m_image;
    std::weak_ptr<const void> m_imageLifetime;
    dravel::VectorXu64 m_tileSize;
    size_t m_tileCount;
    dravel::ArrayXu64 m_tilingGrid;
    // Tile regions are computed from the grid position on demand: a per-tile table would cost
    // memory proportional to the tile count, which a hostile file chooses.
    dravel::Vector2u64 m_imageShape;
    std::shared_ptr<TiffHandle> m_tiff;
};
