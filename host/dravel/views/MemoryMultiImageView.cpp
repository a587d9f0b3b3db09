// MemoryMultiImageView: an in-memory collection of frames.
#include "HostViews.h"

#include <dravel/Error.h>

#include <fmt/format.h>

namespace dravel::detail {

// Starts with no frames; the origin is the only extension this collection answers.
MemoryMultiImageView::MemoryMultiImageView(std::shared_ptr<ViewOriginExtension> origin) : m_origin(std::move(origin)) {}

std::shared_ptr<Extension> MemoryMultiImageView::extension(std::size_t id)
{
    // Every other id goes to throwExtensionNotFound.
    if (id == ViewOriginExtension::EXTENSION_ID) return m_origin;
    throwExtensionNotFound(id);
}

void MemoryMultiImageView::checkIndex(uint64_t index) const
{
    // Valid indices run from 0 to size - 1; an empty collection rejects every index.
    if (index >= m_frames.size())
        throw InvalidArgument(fmt::format("Frame index {} out of range ({} frames)", index, m_frames.size()));
}

std::shared_ptr<ImageView> MemoryMultiImageView::frame(uint64_t index)
{
    checkIndex(index);
    // Hands out shared ownership of the stored frame, not a copy.
    return m_frames[index];
}

void MemoryMultiImageView::addFrame(std::shared_ptr<ImageView> frame)
{
    // Only addFrame and setFrame insert frames, and both refuse null, so frame() never returns
    // null.
    if (!frame) throw InvalidArgument("Frame cannot be null");
    m_frames.push_back(std::move(frame));
}

void MemoryMultiImageView::setFrame(std::size_t index, std::shared_ptr<ImageView> frame)
{
    checkIndex(index);
    if (!frame) throw InvalidArgument("Frame cannot be null");
    m_frames[index] = std::move(frame);
}

void MemoryMultiImageView::removeFrame(std::size_t index)
{
    checkIndex(index);
    // Later frames shift down by one: removing index 1 of three frames makes the old frame 2 index
    // 1.
    m_frames.erase(m_frames.begin() + static_cast<std::ptrdiff_t>(index));
}

} // namespace dravel::detail
