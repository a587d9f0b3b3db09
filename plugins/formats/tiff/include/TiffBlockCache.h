// TiffBlockCache: recently decoded strips and tiles of one file's frames, within a byte bound.
#pragma once

#include "TiffBlockBuffer.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <unordered_map>

// Decoded blocks (strips or tiles, already in their frame's exposed type) of the frames of one
// file, so that successive reads of neighbouring regions decode each block about once. A block
// is keyed by its frame's serial number and its block number: frames share the file's handle,
// never their blocks. The least recently used blocks go first when the bound is reached.
class TiffBlockCache {
public:
    static constexpr uint64_t DEFAULT_CAPACITY = uint64_t(64) << 20;

    explicit TiffBlockCache(uint64_t capacity = DEFAULT_CAPACITY) : m_capacity(capacity) {}

    TiffBlockCache(const TiffBlockCache&) = delete;
    TiffBlockCache& operator=(const TiffBlockCache&) = delete;

    // The kept bytes of the block, now the most recently used; null when it is not kept.
    const uint8_t* find(uint64_t frame, uint64_t block);
    // Whether a block of `size` bytes can be kept at all.
    bool fits(uint64_t size) const { return size <= m_capacity; }
    // Keeps `data` (which must fit) as the block, dropping the least recently used blocks to
    // stay within the bound; returns the kept bytes, valid until the cache is next changed.
    const uint8_t* insert(uint64_t frame, uint64_t block, TiffBlockBuffer data);
    // Drops every block of `frame`.
    void forget(uint64_t frame);

    uint64_t bytes() const { return m_bytes; }
    std::size_t blockCount() const { return m_entries.size(); }

private:
    struct Key {
        uint64_t frame;
        uint64_t block;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& key) const noexcept
        {
            return std::hash<uint64_t>()(key.frame * 0x9E3779B97F4A7C15ull ^ key.block);
        }
    };
    struct Entry {
        Key key;
        TiffBlockBuffer data;
    };
    using Entries = std::list<Entry>;

    void drop(Entries::iterator entry);

    uint64_t m_capacity;
    uint64_t m_bytes = 0;
    // Most recently used first.
    Entries m_entries;
    std::unordered_map<Key, Entries::iterator, KeyHash> m_index;
};
