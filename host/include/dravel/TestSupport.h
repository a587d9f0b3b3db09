#pragma once

// Stand-in host only: lets tests give a host view the extensions that plug-in views carry
// (a look-up table, a tiling). Not part of the host interface the plug-ins build against.

#include <dravel/Error.h>
#include <dravel/Extensions.h>
#include <dravel/View.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

namespace dravel::test {

// A look-up-table extension that keeps its table.
class TableLutExtension : public LutExtension {
public:
    explicit TableLutExtension(LookUpTable table) : m_table(std::move(table)) {}
    LookUpTable& lut() override { return m_table; }

private:
    LookUpTable m_table;
};

// Regular tiles of `tileSize` (columns, rows) over the first two axes of a 2-D view;
// tiles are numbered row after row and read through the view's readRegion.
class GridTilingExtension : public TilingInfoExtension {
public:
    GridTilingExtension(ImageView* image, const VectorXu64& tileSize) : m_image(image), m_tileSize(tileSize)
    {
        if (!image || image->dimensionCount() != 2 || tileSize.size() != 2 || tileSize[0] == 0 || tileSize[1] == 0)
            throw InvalidArgument("Grid tiling needs a 2-D view and a 2-D tile size without zeros");
        const auto& shape = image->shape();
        m_columns = (shape[0] + tileSize[0] - 1) / tileSize[0];
        const uint64_t rows = (shape[1] + tileSize[1] - 1) / tileSize[1];
        m_grid = ArrayXu64(VectorXu64{m_columns, rows});
        for (uint64_t y = 0; y < rows; ++y)
            for (uint64_t x = 0; x < m_columns; ++x) m_grid.setAt(VectorXu64{x, y}, y * m_columns + x);
    }

    const VectorXu64& maxTileSize() const override { return m_tileSize; }
    std::size_t tileCount() const override { return m_grid.elementCount(); }
    RegionXu64 tileRegion(std::size_t tileId) const override
    {
        if (tileId >= tileCount()) throw Error("Tile index out of bound");
        const auto& shape = m_image->shape();
        const uint64_t x = (tileId % m_columns) * m_tileSize[0];
        const uint64_t y = (tileId / m_columns) * m_tileSize[1];
        return RegionXu64(VectorXu64{x, y}, VectorXu64{std::min(m_tileSize[0], shape[0] - x), std::min(m_tileSize[1], shape[1] - y)});
    }
    const ArrayXu64& tilingGrid() const override { return m_grid; }
    void readTile(std::size_t tileId, void* destination) override { m_image->readRegion(tileRegion(tileId), destination); }
    ImageView* image() override { return m_image; }

private:
    ImageView* m_image;
    VectorXu64 m_tileSize;
    uint64_t m_columns = 0;
    ArrayXu64 m_grid;
};

// The source view answering one more extension id; everything else is the source's.
class ExtendedImageView : public ImageView {
public:
    ExtendedImageView(std::shared_ptr<ImageView> source, std::size_t id, std::shared_ptr<Extension> extension)
        : m_source(std::move(source)), m_id(id), m_extension(std::move(extension))
    {
        if (!m_source) throw InvalidArgument("Cannot extend a null view");
    }

    std::shared_ptr<Extension> extension(std::size_t id) override { return id == m_id ? m_extension : m_source->extension(id); }
    ImageCapabilitySet capabilities() const override { return m_source->capabilities(); }
    const VectorXu64& shape() const override { return m_source->shape(); }
    DataType dataType() const override { return m_source->dataType(); }
    std::shared_ptr<const ImageProperties> properties() const override { return m_source->properties(); }
    std::shared_ptr<const MetadataNode> metadata() const override { return m_source->metadata(); }
    void read(const VectorXu64& index, void* destination) override { m_source->read(index, destination); }
    void readRegion(const RegionXu64& region, void* destination) override { m_source->readRegion(region, destination); }
    void setProperties(std::shared_ptr<const ImageProperties> properties) override { m_source->setProperties(std::move(properties)); }
    void setMetadata(std::shared_ptr<MetadataNode> metadata) override { m_source->setMetadata(std::move(metadata)); }
    void write(const VectorXu64& index, const void* source) override { m_source->write(index, source); }
    void writeRegion(const RegionXu64& region, const void* source) override { m_source->writeRegion(region, source); }
    Indexer indexer() const override { return m_source->indexer(); }
    void* buffer() override { return m_source->buffer(); }
    const void* bufferReadOnly() const override { return m_source->bufferReadOnly(); }
    std::size_t bufferSize() const override { return m_source->bufferSize(); }

    void setExtension(std::shared_ptr<Extension> extension) { m_extension = std::move(extension); }

private:
    std::shared_ptr<ImageView> m_source;
    std::size_t m_id;
    std::shared_ptr<Extension> m_extension;
};

// `view` answering extension(id) with `extension`.
inline std::shared_ptr<ImageView> withExtension(std::shared_ptr<ImageView> view, std::size_t id, std::shared_ptr<Extension> extension)
{
    return std::make_shared<ExtendedImageView>(std::move(view), id, std::move(extension));
}

// `view` with a look-up-table extension (id 6) holding `table`.
inline std::shared_ptr<ImageView> withLut(std::shared_ptr<ImageView> view, LookUpTable table)
{
    return withExtension(std::move(view), LutExtension::EXTENSION_ID, std::make_shared<TableLutExtension>(std::move(table)));
}

// `view` (2-D) with a tiling extension (id 1) of `tileSize` (columns, rows) tiles.
inline std::shared_ptr<ImageView> withTiling(std::shared_ptr<ImageView> view, const VectorXu64& tileSize)
{
    auto extended = std::make_shared<ExtendedImageView>(std::move(view), TilingInfoExtension::EXTENSION_ID, nullptr);
    extended->setExtension(std::make_shared<GridTilingExtension>(extended.get(), tileSize));
    return extended;
}

} // namespace dravel::test
