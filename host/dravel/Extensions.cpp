// The host's defaults for the view extensions: refused tile writes, LookUpTable storage.
#include <dravel/Extensions.h>

#include <dravel/Error.h>

#include <string>

namespace dravel {

// This default refuses every write; the data pointer is never read.
void TilingInfoExtension::writeTile(std::size_t tileId, const void*)
{
    throw Error("Tile " + std::to_string(tileId) + " cannot be written: the view is read-only");
}

LookUpTable::LookUpTable() = default;

LookUpTable::LookUpTable(const DataType& dtype, std::size_t count, const void* entries) : m_dtype(dtype), m_count(count)
{
    // The size is count times the element size, checked for overflow; e.g. 256 entries of a 3-byte
    // type copy 768 bytes. Null entries are accepted only when the size is 0.
    std::size_t byteCount = 0;
    if (__builtin_mul_overflow(count, static_cast<std::size_t>(dtype.byteCount()), &byteCount))
        throw InvalidArgument("Look-up table too large");
    if (byteCount != 0 && entries == nullptr) throw InvalidArgument("Look-up table entries are missing");
    if (byteCount != 0) {
        const auto* first = static_cast<const uint8_t*>(entries);
        m_entries.assign(first, first + byteCount);
    }
}

LutExtension::LutExtension() = default;
LutExtension::~LutExtension() = default;

} // namespace dravel
