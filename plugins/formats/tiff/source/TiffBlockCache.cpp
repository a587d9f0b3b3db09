// TiffBlockCache: look-up, least-recently-used eviction and per-frame release of decoded blocks.
#include "TiffBlockCache.h"

#include <dravel/Error.h>

#include <iterator>
#include <utility>

const uint8_t* TiffBlockCache::find(uint64_t frame, uint64_t block)
{
    const auto found = m_index.find(Key{frame, block});
    if (found == m_index.end()) return nullptr;
    m_entries.splice(m_entries.begin(), m_entries, found->second);
    return found->second->data.data();
}

const uint8_t* TiffBlockCache::insert(uint64_t frame, uint64_t block, TiffBlockBuffer data)
{
    if (!fits(data.size())) throw dravel::Error("Block too large for the block cache");
    const Key key{frame, block};
    if (const auto found = m_index.find(key); found != m_index.end()) drop(found->second);
    while (!m_entries.empty() && m_bytes + data.size() > m_capacity) drop(std::prev(m_entries.end()));
    m_bytes += data.size();
    m_entries.push_front(Entry{key, std::move(data)});
    m_index.emplace(key, m_entries.begin());
    return m_entries.front().data.data();
}

void TiffBlockCache::forget(uint64_t frame)
{
    for (auto entry = m_entries.begin(); entry != m_entries.end();) {
        const auto next = std::next(entry);
        if (entry->key.frame == frame) drop(entry);
        entry = next;
    }
}

void TiffBlockCache::drop(Entries::iterator entry)
{
    m_bytes -= entry->data.size();
    m_index.erase(entry->key);
    m_entries.erase(entry);
}
