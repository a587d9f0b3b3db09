#pragma once

// The host's own image and multi-image views, made by ImageViewFactory and
// MultiImageViewFactory. Private to libdravel.

#include <dravel/Extensions.h>
#include <dravel/View.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace dravel::detail {

// Origin record of a host view: given, or derived from the parents' origins
// (one kind gives that kind, none UNKNOWN, several COMPOSITE). Only the parents'
// origin records are held, never the parent views.
class HostViewOrigin : public ViewOriginExtension {
public:
    HostViewOrigin(std::string name, ViewDataOrigin origin);
    HostViewOrigin(std::string name, std::vector<std::shared_ptr<ViewOriginExtension>> parents);

    uint64_t uid() const override { return m_uid; }
    std::size_t parentCount() const override { return m_parents.size(); }
    std::shared_ptr<ViewOriginExtension> parent(std::size_t index) const override;
    ViewDataOrigin dataOrigin() const override { return m_origin; }
    std::string displayName() const override { return m_name; }

    static std::shared_ptr<HostViewOrigin> derivedFrom(std::string name, const std::vector<View*>& parents);

private:
    uint64_t m_uid;
    std::string m_name;
    ViewDataOrigin m_origin;
    std::vector<std::shared_ptr<ViewOriginExtension>> m_parents;
};

// "Extension {0} not found".
[[noreturn]] void throwExtensionNotFound(std::size_t id);

// Common state of the host image views: shape, type, properties (never empty),
// metadata (may be empty) and the origin extension.
class HostImageView : public ImageView {
public:
    std::shared_ptr<Extension> extension(std::size_t id) override;
    ImageCapabilitySet capabilities() const override { return ImageCapability::READ; }
    const VectorXu64& shape() const override { return m_shape; }
    DataType dataType() const override { return m_type; }
    std::shared_ptr<const ImageProperties> properties() const override { return m_properties; }
    std::shared_ptr<const MetadataNode> metadata() const override { return m_metadata; }

protected:
    HostImageView(VectorXu64 shape, DataType type, std::shared_ptr<const ImageProperties> properties,
                  std::shared_ptr<const MetadataNode> metadata, std::shared_ptr<ViewOriginExtension> origin);

    // Ids other than the origin's; the default refuses.
    virtual std::shared_ptr<Extension> otherExtension(std::size_t id);
    // dravel::InvalidArgument unless the region lies inside the view.
    void checkRegion(const RegionXu64& region) const;
    uint64_t elementBytes() const { return static_cast<uint64_t>(m_type.byteCount()); }

    VectorXu64 m_shape;
    DataType m_type;
    std::shared_ptr<const ImageProperties> m_properties;
    std::shared_ptr<const MetadataNode> m_metadata;
    std::shared_ptr<ViewOriginExtension> m_origin;
};

// Dense X-fastest pixels in memory: owned (allocate, copyInMemory) or the caller's (fromBuffer).
class MemoryImageView : public HostImageView {
public:
    MemoryImageView(const VectorXu64& shape, const DataType& type, std::shared_ptr<ViewOriginExtension> origin);
    MemoryImageView(const VectorXu64& shape, const DataType& type, void* external, std::size_t size);

    ImageCapabilitySet capabilities() const override;
    void readRegion(const RegionXu64& region, void* destination) override;
    void setProperties(std::shared_ptr<const ImageProperties> properties) override;
    void setMetadata(std::shared_ptr<MetadataNode> metadata) override;
    void write(const VectorXu64& index, const void* source) override;
    void writeRegion(const RegionXu64& region, const void* source) override;
    Indexer indexer() const override;
    void* buffer() override { return m_data; }
    const void* bufferReadOnly() const override { return m_data; }
    std::size_t bufferSize() const override { return m_size; }

private:
    std::vector<uint8_t> m_owned;
    uint8_t* m_data = nullptr;
    std::size_t m_size = 0;
};

// Every element is one value; no pixel buffer.
class UniformImageView : public HostImageView {
public:
    UniformImageView(const VectorXu64& shape, const DataType& type, const void* value);
    void readRegion(const RegionXu64& region, void* destination) override;

private:
    std::vector<uint8_t> m_value;
};

// The source's data with other properties and metadata; extensions other than the
// origin are the source's (a tiled frame stays tileable).
class RelabelledImageView : public HostImageView {
public:
    RelabelledImageView(std::shared_ptr<ImageView> source, std::shared_ptr<const ImageProperties> properties,
                        std::shared_ptr<const MetadataNode> metadata);
    ImageCapabilitySet capabilities() const override;
    void readRegion(const RegionXu64& region, void* destination) override;

protected:
    std::shared_ptr<Extension> otherExtension(std::size_t id) override;

private:
    std::shared_ptr<ImageView> m_source;
};

// Views of one shape and type along one more axis, at position `axis`.
class StackedImageView : public HostImageView {
public:
    StackedImageView(std::vector<std::shared_ptr<ImageView>> frames, std::size_t axis, VectorXu64 shape,
                     std::shared_ptr<const ImageProperties> properties, std::shared_ptr<const MetadataNode> metadata);
    ImageCapabilitySet capabilities() const override;
    void readRegion(const RegionXu64& region, void* destination) override;

private:
    std::vector<std::shared_ptr<ImageView>> m_frames;
    std::size_t m_axis;
};

// Component `index` of every element.
class ChannelImageView : public HostImageView {
public:
    ChannelImageView(std::shared_ptr<ImageView> source, std::size_t index);
    void readRegion(const RegionXu64& region, void* destination) override;

private:
    std::shared_ptr<ImageView> m_source;
    std::size_t m_index;
};

// Every `factor`-th element on every axis, starting at 0.
class SubSampledImageView : public HostImageView {
public:
    SubSampledImageView(std::shared_ptr<ImageView> source, uint64_t factor);
    void readRegion(const RegionXu64& region, void* destination) override;

private:
    std::shared_ptr<ImageView> m_source;
    uint64_t m_factor;
};

// The CHANNEL axis (at `channelAxis`) folded into the element's components.
class AssembledChannelsView : public HostImageView {
public:
    AssembledChannelsView(std::shared_ptr<ImageView> source, std::size_t channelAxis);
    void readRegion(const RegionXu64& region, void* destination) override;

private:
    std::shared_ptr<ImageView> m_source;
    std::size_t m_channelAxis;
};

// The slice `index` of the source along axis `axis`.
class SliceImageView : public HostImageView {
public:
    SliceImageView(std::shared_ptr<ImageView> source, std::size_t axis, uint64_t index);
    void readRegion(const RegionXu64& region, void* destination) override;

private:
    std::shared_ptr<ImageView> m_source;
    std::size_t m_axis;
    uint64_t m_index;
};

// An in-memory collection of frames.
class MemoryMultiImageView : public MultiImageView {
public:
    explicit MemoryMultiImageView(std::shared_ptr<ViewOriginExtension> origin);

    std::shared_ptr<Extension> extension(std::size_t id) override;
    MultiImageCapabilitySet capabilities() const override { return MultiImageCapability::READ_WRITE; }
    uint64_t frameCount() const override { return m_frames.size(); }
    std::shared_ptr<ImageView> frame(uint64_t index) override;
    std::shared_ptr<const MetadataNode> metadata() const override { return m_metadata; }
    void addFrame(std::shared_ptr<ImageView> frame) override;
    void setFrame(std::size_t index, std::shared_ptr<ImageView> frame) override;
    void removeFrame(std::size_t index) override;
    void setMetadata(std::shared_ptr<MetadataNode> metadata) override { m_metadata = std::move(metadata); }

private:
    void checkIndex(uint64_t index) const;

    std::vector<std::shared_ptr<ImageView>> m_frames;
    std::shared_ptr<const MetadataNode> m_metadata;
    std::shared_ptr<ViewOriginExtension> m_origin;
};

// Byte size of a dense buffer of `shape` elements of `type`; dravel::InvalidArgument
// when it does not fit in memory addresses.
std::size_t denseByteCount(const VectorXu64& shape, const DataType& type);

// Copies `size` elements of `elementBytes` bytes between two strided buffers
// (strides in bytes per axis).
void stridedCopy(const uint8_t* source, const std::vector<uint64_t>& sourceStrides, uint8_t* destination,
                 const std::vector<uint64_t>& destinationStrides, const VectorXu64& size, uint64_t elementBytes);

// The shape with axis `axis` removed.
VectorXu64 withoutAxis(VectorXu64 shape, std::size_t axis);

// Byte strides of a dense X-fastest buffer.
std::vector<uint64_t> denseStrides(const VectorXu64& shape, uint64_t elementBytes);

} // namespace dravel::detail
