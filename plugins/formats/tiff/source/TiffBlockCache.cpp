// TiffBlockCache: look-up, least-recently-used eviction and per-frame release of decoded blocks, under one lock.
#include "TiffBlockCache.h"

#include "TiffCacheBound.h"

#include <iterator>
#include <utility>

std::shared_ptr<TiffBlockCache> TiffBlockCache::share()
{
    // Frames hold their own shares: this one may go at exit before the last frame does.
    static const std::shared_ptr<TiffBlockCache> cache = std::make_shared<TiffBlockCache>(TiffCacheBound::configured());
    return cache;
}

TiffBlockCache::Block TiffBlockCache::find(uint64_t frame, uint64_t block)
{
    const std::lock_guard lock(m_mutex);
    const auto found = m_index.find(Key{frame, block});
    if (found == m_index.end()) return nullptr;
    m_entries.splice(m_entries.begin(), m_entries, found->second);
    return found->second->data;
}

TiffBlockCache::Block TiffBlockCache::insert(uint64_t frame, uint64_t block, TiffBlockBuffer data)
{
    // Allocated outside the lock.
    auto kept = std::make_shared<const TiffBlockBuffer>(std::move(data));
    const uint64_t size = cost(kept->size());
    const Key key{frame, block};
    const std::lock_guard lock(m_mutex);
    if (const auto found = m_index.find(key); found != m_index.end()) drop(found->second);
    // The bound may have shrunk since the caller asked.
    const uint64_t capacity = m_capacity.load(std::memory_order_relaxed);
    if (size > capacity) return kept;
    shrinkTo(capacity - size);
    m_bytes += size;
    m_entries.push_front(Entry{key, kept});
    m_index.emplace(key, m_entries.begin());
    return kept;
}

void TiffBlockCache::forget(uint64_t frame)
{
    const std::lock_guard lock(m_mutex);
    auto entry = m_index.lower_bound(Key{frame, 0});
    while (entry != m_index.end() && entry->first.frame == frame) {
        const auto listed = entry->second;
        ++entry;
        drop(listed);
    }
}

void TiffBlockCache::setCapacity(uint64_t capacity)
{
    const std::lock_guard lock(m_mutex);
    m_capacity.store(capacity, std::memory_order_relaxed);
    shrinkTo(capacity);
}

uint64_t TiffBlockCache::bytes() const
{
    const std::lock_guard lock(m_mutex);
    return m_bytes;
}

std::size_t TiffBlockCache::blockCount() const
{
    const std::lock_guard lock(m_mutex);
    return m_entries.size();
}

void TiffBlockCache::shrinkTo(uint64_t bytes)
{
    while (!m_entries.empty() && m_bytes > bytes) drop(std::prev(m_entries.end()));
}

void TiffBlockCache::drop(Entries::iterator entry)
{
    // A block being copied by a reader stays alive through the reader's pointer.
    m_bytes -= cost(entry->data->size());
    m_index.erase(entry->key);
    m_entries.erase(entry);
}
