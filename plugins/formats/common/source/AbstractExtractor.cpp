// AbstractExtractor: extensions, capabilities, shape, type, properties and metadata from its state.
#include "AbstractExtractor.h"

AbstractExtractor::~AbstractExtractor() = default;

std::shared_ptr<dravel::Extension> AbstractExtractor::extension(std::size_t id)
{
    // The lookup goes to the extension register, which gives the first extension registered under
    // the id or throws dravel::Error "Extension {0} not found" for an id never registered.
    return m_extensions.extensionFromId(id);
}

dravel::ImageCapabilitySet AbstractExtractor::capabilities() const
{
    return m_capabilities;
}

const dravel::VectorXu64& AbstractExtractor::shape() const
{
    return m_shape;
}

dravel::DataType AbstractExtractor::dataType() const
{
    return m_type;
}

std::shared_ptr<const dravel::ImageProperties> AbstractExtractor::properties() const
{
    // The caller shares ownership of the stored properties object, read-only; a null member is
    // returned as null.
    return m_properties;
}

std::shared_ptr<const dravel::MetadataNode> AbstractExtractor::metadata() const
{
    return m_metadata;
}
