// AbstractExtractorMulti: extensions, capabilities and metadata from its state.
#include "AbstractExtractorMulti.h"

AbstractExtractorMulti::~AbstractExtractorMulti() = default;

std::shared_ptr<dravel::Extension> AbstractExtractorMulti::extension(std::size_t id)
{
    // Gives the first extension registered under the id; an id never registered throws
    // dravel::Error.
    return m_extensions.extensionFromId(id);
}

dravel::MultiImageCapabilitySet AbstractExtractorMulti::capabilities() const
{
    return m_capabilities;
}

std::shared_ptr<const dravel::MetadataNode> AbstractExtractorMulti::metadata() const
{
    // Returns the stored pointer as read-only, so a null member stays null.
    return m_metadata;
}
