// RelabelledImageView: a source view's data with other properties and metadata.
#include "HostViews.h"

#include <dravel/Error.h>

namespace dravel::detail {

// Null properties fall back to the source's, but metadata is taken as given, even null; shape and
// data type always come from the source.
RelabelledImageView::RelabelledImageView(std::shared_ptr<ImageView> source, std::shared_ptr<const ImageProperties> properties,
                                         std::shared_ptr<const MetadataNode> metadata)
    : HostImageView(source->shape(), source->dataType(), properties ? std::move(properties) : source->properties(),
                    std::move(metadata), HostViewOrigin::derivedFrom("Image view", {source.get()})),
      m_source(std::move(source))
{
}

ImageCapabilitySet RelabelledImageView::capabilities() const
{
    // Read-only whatever the source allows; if the source cannot read either, the set is empty.
    return m_source->capabilities() & ImageCapability::READ;
}

void RelabelledImageView::readRegion(const RegionXu64& region, void* destination)
{
    checkRegion(region);
    // The shape equals the source's, so the checked region is passed on unchanged.
    m_source->readRegion(region, destination);
}

std::shared_ptr<Extension> RelabelledImageView::otherExtension(std::size_t id)
{
    // Ids this view does not answer itself are forwarded to the source's extension().
    return m_source->extension(id);
}

} // namespace dravel::detail
