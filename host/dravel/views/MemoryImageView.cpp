// MemoryImageView: dense pixels in memory, owned or the caller's, read and written by region.
#include "HostViews.h"

#include <dravel/Error.h>

#include <fmt/format.h>

namespace dravel::detail {

// Allocates and owns a zero-filled buffer of exactly denseByteCount(shape, type) bytes, so the
// view starts with every element zero.
MemoryImageView::MemoryImageView(const VectorXu64& shape, const DataType& type, std::shared_ptr<ViewOriginExtension> origin)
    : HostImageView(shape, type, nullptr, nullptr, std::move(origin))
{
    const std::size_t bytes = denseByteCount(shape, type);
    try {
        // An allocation failure is rethrown as dravel::Error carrying the byte count, so callers
        // catch one error type rather than std::bad_alloc.
        m_owned.assign(bytes, 0);
    } catch (const std::bad_alloc&) {
        throw Error(fmt::format("Cannot allocate {} bytes for an in-memory image", bytes));
    }
    // Both constructors read and write only through m_data and m_size; here they point into
    // m_owned, which must never be resized afterwards or m_data would dangle.
    m_data = m_owned.data();
    m_size = m_owned.size();
}

// Does not own the caller's buffer, which must outlive the view; a buffer larger than needed is
// accepted, and its extra bytes are never touched by reads or writes.
MemoryImageView::MemoryImageView(const VectorXu64& shape, const DataType& type, void* external, std::size_t size)
    : HostImageView(shape, type, nullptr, nullptr, std::make_shared<HostViewOrigin>("Buffer view", ViewDataOrigin::CPU_MEMORY)),
      m_data(static_cast<uint8_t*>(external)), m_size(size)
{
    const std::size_t needed = denseByteCount(shape, type);
    if (needed > size)
        throw InvalidArgument(fmt::format("Buffer of {} bytes is too small for {} bytes of image data", size, needed));
    // A null pointer is allowed only when the image holds zero bytes, as with a zero extent; the
    // size check comes first, so a null, too-small buffer reports the size error.
    if (!external && needed > 0) throw InvalidArgument("Buffer view over a null pointer");
}

ImageCapabilitySet MemoryImageView::capabilities() const
{
    // READ_WRITE is READ|WRITE, so the set is 1|2|8 = 11.
    return ImageCapabilitySet(ImageCapability::READ_WRITE) | ImageCapability::MEMORY_ACCESS;
}

void MemoryImageView::readRegion(const RegionXu64& region, void* destination)
{
    checkRegion(region);
    if (region.isEmpty()) return;
    // The source indexer spans the whole image and the destination indexer the region's own dense
    // shape, so the copy starts at region.origin() in the image and at zero in the destination,
    // which must hold elementCount times the element size.
    RegionCopier(Indexer(m_shape, m_type), Indexer(region.size(), m_type), region.origin(),
                 VectorXu64::createUniform(region.dimensionCount(), 0), region.size(), m_type)
        .copy(m_data, destination);
}

void MemoryImageView::write(const VectorXu64& index, const void* source)
{
    // One element is a region of extent 1 on every axis: index {3,4} becomes origin {3,4}, size
    // {1,1}.
    writeRegion(RegionXu64(index, VectorXu64::createUniform(index.size(), 1)), source);
}

void MemoryImageView::writeRegion(const RegionXu64& region, const void* source)
{
    checkRegion(region);
    if (region.isEmpty()) return;
    // Mirrors readRegion with the roles swapped: dense source at zero, image at region.origin().
    RegionCopier(Indexer(region.size(), m_type), Indexer(m_shape, m_type), VectorXu64::createUniform(region.dimensionCount(), 0),
                 region.origin(), region.size(), m_type)
        .copy(source, m_data);
}

void MemoryImageView::setProperties(std::shared_ptr<const ImageProperties> properties)
{
    // Properties may never be null; metadata below has no such check and may be cleared.
    if (!properties) throw InvalidArgument("Image properties cannot be empty");
    m_properties = std::move(properties);
}

void MemoryImageView::setMetadata(std::shared_ptr<MetadataNode> metadata)
{
    m_metadata = std::move(metadata);
}

Indexer MemoryImageView::indexer() const
{
    // The same full-shape layout the region copies use for m_data.
    return Indexer(m_shape, m_type);
}

} // namespace dravel::detail
