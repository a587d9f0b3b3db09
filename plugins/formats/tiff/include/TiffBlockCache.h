// TiffBlockCache: recently decoded strips and tiles of every frame the process reads, within one bound of memory.
#pragma once

#include "TiffBlockBuffer.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>

// Decoded blocks (strips or tiles, already in their frame's exposed type) kept so that successive
// reads of neighbouring regions decode each block about once. One cache serves every frame of every
// file the process reads, so that the memory kept does not grow with the number of files open. A
// block is keyed by its frame's serial number (unique in the process) and its block number; the
// least recently used blocks go first, from whichever frame, when the bound is reached. Each block
// counts its bytes and the fixed cost of keeping it, so that many small blocks hold no more memory
// than a few large ones.
//
// Frames of different files may be read on different threads at once: the bookkeeping is under a
// lock, and a block is handed out as a shared pointer, so that an eviction by another thread never
// frees a block while it is copied. That lock is always the innermost one: nothing is called out
// of the cache while it is held, so callers may hold their own locks (a file's handle) around it.
class TiffBlockCache {
public:
    // What keeping a block costs beyond its bytes: its list node, index entry, shared-pointer
    // control block and the allocator's overhead (about 200 bytes), rounded up.
    static constexpr uint64_t BLOCK_OVERHEAD = 256;

    using Block = std::shared_ptr<const TiffBlockBuffer>;

    explicit TiffBlockCache(uint64_t capacity) : m_capacity(capacity) {}

    TiffBlockCache(const TiffBlockCache&) = delete;
    TiffBlockCache& operator=(const TiffBlockCache&) = delete;

    // The cache of the process's TIFF readers, made at first use with TiffCacheBound::configured().
    static TiffBlockCache& shared() { return *share(); }
    // A share of it for a frame to hold: the cache outlives every frame, whichever order a host
    // releases its views and the process's statics in at exit.
    static std::shared_ptr<TiffBlockCache> share();

    // The kept block, now the most recently used; null when it is not kept.
    Block find(uint64_t frame, uint64_t block);
    // Whether a block of `size` bytes can be kept at all.
    bool fits(uint64_t size) const { return cost(size) <= m_capacity.load(std::memory_order_relaxed); }
    // Keeps `data` as the block, dropping the least recently used blocks to stay within the bound,
    // and returns it; a block that no longer fits the bound is returned without being kept.
    Block insert(uint64_t frame, uint64_t block, TiffBlockBuffer data);
    // Drops every block of `frame`.
    void forget(uint64_t frame);

    // Changes the bound, dropping the least recently used blocks down to it (for tests).
    void setCapacity(uint64_t capacity);
    uint64_t capacity() const { return m_capacity.load(std::memory_order_relaxed); }
    // Memory that the blocks kept cost (their bytes and BLOCK_OVERHEAD each), and their number.
    uint64_t bytes() const;
    std::size_t blockCount() const;

private:
    struct Key {
        uint64_t frame;
        uint64_t block;
        auto operator<=>(const Key&) const = default;
    };
    struct Entry {
        Key key;
        Block data;
    };
    using Entries = std::list<Entry>;

    static uint64_t cost(uint64_t size) { return size > UINT64_MAX - BLOCK_OVERHEAD ? UINT64_MAX : size + BLOCK_OVERHEAD; }
    void drop(Entries::iterator entry);
    void shrinkTo(uint64_t bytes);

    std::atomic<uint64_t> m_capacity;
    mutable std::mutex m_mutex;
    uint64_t m_bytes = 0;
    // Most recently used first.
    Entries m_entries;
    // Ordered by frame, then block: a frame's blocks are one range.
    std::map<Key, Entries::iterator> m_index;
};
