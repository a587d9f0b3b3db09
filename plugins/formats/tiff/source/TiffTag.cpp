// TiffTag: one named tag with its read and write functions.
#include "TiffTag.h"

// readsDefinition may be left empty, as _ignored rows in the registry leave it.
TiffTag::TiffTag(uint32_t code, const std::string& name, const TagReadFunction& read, const TagWriteFunction& write,
                 const TagDefinitionCheck& readsDefinition)
    : m_code(code)
    , m_name(name)
    , m_read(read)
    , m_write(write)
    , m_readsDefinition(readsDefinition)
{
}

bool TiffTag::readsDefinition(const TIFFField* field) const
{
    // An empty check accepts every field definition; otherwise the stored check decides.
    return !m_readsDefinition || m_readsDefinition(field);
}

std::shared_ptr<dravel::VariantDataValue> TiffTag::read(const std::shared_ptr<TiffHandle>& handle) const
{
    // The code goes to the read function as int, the type TagReadFunction takes.
    return m_read(handle, static_cast<int>(m_code));
}

void TiffTag::write(const std::shared_ptr<TiffHandle>& handle,
                    const std::shared_ptr<dravel::VariantDataValue>& value) const
{
    m_write(handle, m_code, value);
}
