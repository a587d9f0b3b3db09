// The view interfaces: View, ImageView and MultiImageView, with their downcast helpers.
#pragma once

#include <dravel/DataType.h>
#include <dravel/Export.h>
#include <dravel/Extension.h>
#include <dravel/FlagSet.h>
#include <dravel/Indexer.h>
#include <dravel/MetadataNode.h>
#include <dravel/Properties.h>
#include <dravel/Region.h>
#include <dravel/Vector.h>

#include <cstddef>
#include <memory>
#include <string>

namespace dravel {

class ViewOriginExtension;
class TilingInfoExtension;

class DRAVEL_API View {
public:
    View() = default;
    virtual ~View() = default;

    // The extension registered under `id`; dravel::Error when the view has none.
    virtual std::shared_ptr<Extension> extension(std::size_t id) = 0;

    // The view's origin extension (id 3).
    std::shared_ptr<ViewOriginExtension> viewOrigin();

    // Typed form: T::cast of extension(T::EXTENSION_ID).
    template <typename T>
    std::shared_ptr<T> extension()
    {
        return T::cast(extension(T::EXTENSION_ID));
    }
};

// A dense N-dimensional image. Buffers hold elements X-fastest, the components of one
// element adjacent, each element dataType().byteCount() bytes long.
class DRAVEL_API ImageView : public View {
public:
    using View::extension;

    ImageView() = default;
    ~ImageView() override = default;

    std::shared_ptr<Extension> extension(std::size_t id) override = 0;
    virtual ImageCapabilitySet capabilities() const = 0;
    virtual const VectorXu64& shape() const = 0;
    virtual DataType dataType() const = 0;
    virtual std::shared_ptr<const ImageProperties> properties() const = 0;
    virtual std::shared_ptr<const MetadataNode> metadata() const = 0;
    // Host defaults: read goes through readRegion of one element; readRegion and the
    // writing operations refuse with dravel::Error; indexer() describes shape and type.
    virtual void read(const VectorXu64& index, void* destination);
    virtual void readRegion(const RegionXu64& region, void* destination);
    virtual void setProperties(std::shared_ptr<const ImageProperties> properties);
    virtual void setMetadata(std::shared_ptr<MetadataNode> metadata);
    virtual void write(const VectorXu64& index, const void* source);
    virtual void writeRegion(const RegionXu64& region, const void* source);
    virtual void reshape(const VectorXu64& shape, DataType type);
    virtual Indexer indexer() const;
    virtual void* buffer();
    virtual const void* bufferReadOnly() const;
    virtual std::size_t bufferSize() const;

    // The calibration's unit ("" when there is none).
    std::string spatialUnit() const;
    // The tiling extension (id 1); dravel::Error when the view has none.
    std::shared_ptr<TilingInfoExtension> tilingInfo();
    std::size_t dimensionCount() const { return shape().size(); }
};

class DRAVEL_API MultiImageView : public View {
public:
    using View::extension;

    MultiImageView() = default;
    ~MultiImageView() override = default;

    std::shared_ptr<Extension> extension(std::size_t id) override = 0;
    virtual MultiImageCapabilitySet capabilities() const = 0;
    // Host defaults: no frames; adding or changing frames refuses with dravel::Error.
    virtual uint64_t frameCount() const;
    virtual std::shared_ptr<ImageView> frame(uint64_t index);
    virtual std::shared_ptr<const MetadataNode> metadata() const = 0;
    virtual void addFrame(std::shared_ptr<ImageView> frame);
    virtual void setFrame(std::size_t index, std::shared_ptr<ImageView> frame);
    virtual void removeFrame(std::size_t index);
    virtual void setMetadata(std::shared_ptr<MetadataNode> metadata);
};

class ImageViewProvider {
public:
    static bool isImage(const std::shared_ptr<View>& view) { return dynamic_cast<ImageView*>(view.get()) != nullptr; }
    static std::shared_ptr<ImageView> toImage(const std::shared_ptr<View>& view) { return std::dynamic_pointer_cast<ImageView>(view); }
};

class MultiImageViewProvider {
public:
    static bool isMultiImage(const std::shared_ptr<View>& view) { return dynamic_cast<MultiImageView*>(view.get()) != nullptr; }
    static std::shared_ptr<MultiImageView> toMultiImage(const std::shared_ptr<View>& view)
    {
        return std::dynamic_pointer_cast<MultiImageView>(view);
    }
};

} // namespace dravel
