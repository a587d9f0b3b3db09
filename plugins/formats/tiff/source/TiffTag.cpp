#include "TiffTag.h"

TiffTag::TiffTag(uint32_t code, const std::string& name, const TagReadFunction& read, const TagWriteFunction& write)
    : m_code(code)
    , m_name(name)
    , m_read(read)
    , m_write(write)
{
}

std::shared_ptr<dravel::VariantDataValue> TiffTag::read(const std::shared_ptr<TiffHandle>& handle) const
{
    return m_read(handle, static_cast<int>(m_code));
}

void TiffTag::write(const std::shared_ptr<TiffHandle>& handle,
                    const std::shared_ptr<dravel::VariantDataValue>& value) const
{
    m_write(handle, m_code, value);
}
