// The view extensions: TilingInfoExtension, ViewOriginExtension, LookUpTable and LutExtension.
#pragma once

#include <dravel/ArrayX.h>
#include <dravel/DataType.h>
#include <dravel/Enums.h>
#include <dravel/Export.h>
#include <dravel/Extension.h>
#include <dravel/Region.h>
#include <dravel/Vector.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace dravel {

class ImageView;

// Whole-tile access to a tiled image.
class DRAVEL_API TilingInfoExtension : public Extension {
public:
    static constexpr std::size_t EXTENSION_ID = 1;

    TilingInfoExtension() = default;
    ~TilingInfoExtension() override = default;

    virtual const VectorXu64& maxTileSize() const = 0;
    virtual std::size_t tileCount() const = 0;
    virtual RegionXu64 tileRegion(std::size_t tileId) const = 0;
    virtual const ArrayXu64& tilingGrid() const = 0;
    virtual void readTile(std::size_t tileId, void* destination) = 0;
    // Host default refuses with dravel::Error.
    virtual void writeTile(std::size_t tileId, const void* source);
    virtual ImageView* image() = 0;

    static std::shared_ptr<TilingInfoExtension> cast(const std::shared_ptr<Extension>& extension)
    {
        return std::dynamic_pointer_cast<TilingInfoExtension>(extension);
    }
};

// Where a view's data comes from, and the views it was derived from.
class DRAVEL_API ViewOriginExtension : public Extension {
public:
    static constexpr std::size_t EXTENSION_ID = 3;

    ViewOriginExtension() = default;
    ~ViewOriginExtension() override = default;

    virtual uint64_t uid() const = 0;
    virtual std::size_t parentCount() const = 0;
    virtual std::shared_ptr<ViewOriginExtension> parent(std::size_t index) const = 0;
    virtual ViewDataOrigin dataOrigin() const = 0;
    virtual std::string displayName() const = 0;

    static std::shared_ptr<ViewOriginExtension> cast(const std::shared_ptr<Extension>& extension)
    {
        return std::dynamic_pointer_cast<ViewOriginExtension>(extension);
    }
};

// A colour or value table: count entries of dtype, one after the other.
class DRAVEL_API LookUpTable {
public:
    LookUpTable();
    LookUpTable(const DataType& dtype, std::size_t count, const void* entries);

    const DataType& dtype() const { return m_dtype; }
    std::size_t count() const { return m_count; }
    const void* buffer() const { return m_entries.data(); }

private:
    DataType m_dtype;
    std::size_t m_count = 0;
    std::vector<uint8_t> m_entries;
};

class DRAVEL_API LutExtension : public Extension {
public:
    static constexpr std::size_t EXTENSION_ID = 6;

    LutExtension();
    ~LutExtension() override;

    // The table, kept by the extension.
    virtual LookUpTable& lut() = 0;

    static std::shared_ptr<LutExtension> cast(const std::shared_ptr<Extension>& extension)
    {
        return std::dynamic_pointer_cast<LutExtension>(extension);
    }
};

} // namespace dravel
