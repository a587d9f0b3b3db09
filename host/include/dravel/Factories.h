// Factories of streams, random access, image views and multi-image views (files, memory, stacks, URIs).
#pragma once

#include <dravel/DataType.h>
#include <dravel/Enums.h>
#include <dravel/Export.h>
#include <dravel/MetadataNode.h>
#include <dravel/Properties.h>
#include <dravel/Stream.h>
#include <dravel/Uri.h>
#include <dravel/Vector.h>
#include <dravel/View.h>

#include <cstdint>
#include <istream>
#include <memory>
#include <string>
#include <vector>

namespace dravel {

class DRAVEL_API StreamAccessFactory {
public:
    // READ|SEEK over a regular file; its storage is the file's folder.
    static std::shared_ptr<StreamAccess> openFileRead(const std::string& path);
    // WRITE|SEEK (no READ); creates or truncates.
    static std::shared_ptr<StreamAccess> openFileWrite(const std::string& path);
    // READ|WRITE|SEEK; creates or truncates.
    static std::shared_ptr<StreamAccess> openFile(const std::string& path);
    // A stream whose written bytes go to the resource the URI names (sent on flush or close).
    static std::shared_ptr<StreamAccess> openURIWrite(const Uri& uri);
    // READ|SEEK stream over a random-access storage, at position 0, with the same storage.
    static std::shared_ptr<StreamAccess> fromRandomAccess(const std::shared_ptr<RandomAccess>& storage);
    // In-memory copy of the whole stream (READ|WRITE|SEEK|MEMORY_ACCESS); keeps the source's storage.
    static std::shared_ptr<StreamAccess> copyInMemory(const std::shared_ptr<StreamAccess>& stream);
    // A standard input stream over the stream's content from its current position.
    static std::shared_ptr<std::istream> toStdIStream(const std::shared_ptr<StreamAccess>& stream);
    // Memory streams (READ|WRITE|SEEK|MEMORY_ACCESS).
    static std::shared_ptr<StreamAccess> createInMemory();
    static std::shared_ptr<StreamAccess> fromBytes(std::vector<uint8_t> bytes);
};

class DRAVEL_API RandomAccessFactory {
public:
    // Random access over the whole stream; holds the stream.
    static std::shared_ptr<RandomAccess> fromStream(const std::shared_ptr<StreamAccess>& stream);
    // Random access over the resource the URI names ("file", "http", "https").
    static std::shared_ptr<RandomAccess> openURIRead(const Uri& uri);
};

class DRAVEL_API ImageViewFactory {
public:
    // Same data, answering the given properties (the source's when empty) and metadata.
    static std::shared_ptr<ImageView> fromImageView(const std::shared_ptr<ImageView>& view,
                                                    std::shared_ptr<const ImageProperties> properties,
                                                    std::shared_ptr<const MetadataNode> metadata);
    // The frames of `collection` along one more axis of `kind`; the new axis takes its place in
    // the order COLUMN, ROW, SLICE, CHANNEL, SEQUENCE among the axes present.
    static std::shared_ptr<ImageView> stack(const std::shared_ptr<MultiImageView>& collection, ImageDimension kind);
    // The frames of a multi-image view along a SEQUENCE axis.
    static std::shared_ptr<ImageView> stack(const std::shared_ptr<MultiImageView>& multiImageView);
    // Every element equals `value` (byteCount bytes, copied); no pixel buffer.
    static std::shared_ptr<ImageView> uniform(const VectorXu64& shape, const DataType& type, const void* value);
    // View over caller memory of `size` bytes (not owned).
    static std::shared_ptr<ImageView> fromBuffer(const VectorXu64& shape, const DataType& type, void* data, std::size_t size);
    // New zero-filled in-memory view.
    static std::shared_ptr<ImageView> allocate(const VectorXu64& shape, const DataType& type);
    // One component of every element.
    static std::shared_ptr<ImageView> extractChannel(const std::shared_ptr<ImageView>& view, std::size_t index);
    // Every axis reduced by `factor`: ((n - 1) / factor) + 1 samples.
    static std::shared_ptr<ImageView> subSample(const std::shared_ptr<ImageView>& view, uint64_t factor);
    // In-memory copy, samples row after row without gaps.
    static std::shared_ptr<ImageView> copyInMemory(const std::shared_ptr<ImageView>& view);
    // The CHANNEL axis becomes the components of the element.
    static std::shared_ptr<ImageView> assembleChannels(const std::shared_ptr<ImageView>& view);
};

class DRAVEL_API MultiImageViewFactory {
public:
    // Empty collection; addFrame appends.
    static std::shared_ptr<MultiImageView> create();
    // The slices of `image` along axis `dimension`, in index order.
    static std::shared_ptr<MultiImageView> unstack(const std::shared_ptr<ImageView>& image, std::size_t dimension);
};

} // namespace dravel
