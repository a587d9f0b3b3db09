// TiffTilingInfo: tile regions from the grid position, and whole-tile reads while the frame lives.
#include "TiffTilingInfo.h"

#include "TiffFrameExtractor.h"
#include "TiffHandle.h"

#include <dravel/Error.h>

#include <fmt/format.h>

#include <algorithm>
#include <utility>

// The frame is kept as a raw pointer plus a weak lifetime token, and the pointer is handed out
// only while the token has not expired.
TiffTilingInfo::TiffTilingInfo(TiffFrameExtractor* image, std::weak_ptr<const void> imageLifetime,
                               std::shared_ptr<TiffHandle> tiffHandle, const dravel::Vector2u64& gridShape,
                               const dravel::Vector2u64& tileSize, size_t tileCount,
                               const dravel::Vector2u64& imageShape)
    : m_image(image),
      m_imageLifetime(std::move(imageLifetime)),
      m_tileSize(tileSize),
      m_tileCount(tileCount),
      m_tilingGrid(dravel::VectorXu64(gridShape)),
      m_imageShape(imageShape),
      m_tiff(std::move(tiffHandle))
{
    // The grid is X-fastest and libtiff numbers tiles row by row: cell i holds tile id i.
    uint64_t* cells = m_tilingGrid.buffer();
    // Cells beyond tileCount get UINT64_MAX as an empty marker; for example, a 3 by 2 grid with
    // tileCount 5 gives ids 0 to 4 and UINT64_MAX in the sixth cell.
    for (size_t id = 0; id < m_tilingGrid.elementCount(); ++id) cells[id] = id < m_tileCount ? id : UINT64_MAX;
}

TiffTilingInfo::~TiffTilingInfo() = default;

dravel::RegionXu64 TiffTilingInfo::tileRegion(size_t tileId) const
{
    if (tileId >= m_tileCount) throw dravel::Error(fmt::format("tileId is out of range[0,{}]", m_tileCount - 1));
    const uint64_t tilesAcross = m_tilingGrid.shape()[0];
    // The position follows libtiff's row-by-row numbering: with 3 tiles across, tile 4 is column 1
    // and row 1.
    const uint64_t x = (tileId % tilesAcross) * m_tileSize[0];
    const uint64_t y = (tileId / tilesAcross) * m_tileSize[1];
    // Edge tiles are clipped to the image. With tile width 256 and image width 600, tile 2 starts
    // at x 512 and is 88 wide.
    return dravel::RegionXu64({x, y}, {std::min(m_tileSize[0], m_imageShape[0] - x),
                                       std::min(m_tileSize[1], m_imageShape[1] - y)});
}

void TiffTilingInfo::readTile(size_t tileIndex, void* dst)
{
    // The call forwards to the frame and throws if the frame has already been released.
    liveImage()->readTile(tileIndex, dst);
}

dravel::ImageView* TiffTilingInfo::image()
{
    return liveImage();
}

TiffFrameExtractor* TiffTilingInfo::liveImage() const
{
    // expiry is checked on each use, because the raw pointer itself is never reset.
    if (m_imageLifetime.expired()) throw dravel::Error("The frame of this tiling extension has been released");
    return m_image;
}
