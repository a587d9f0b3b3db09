// HttpRandomAccess: random access over an HTTP resource, by cached blocks of byte ranges.
#pragma once

#include "HttpClient.h"

#include <dravel/Stream.h>

#include <map>
#include <mutex>

namespace dravel::detail {

// An HTTP resource read at any offset: fetched by blocks of ranges when the server
// announces byte ranges and a length, otherwise fetched whole at open.
class HttpRandomAccess : public RandomAccess {
public:
    explicit HttpRandomAccess(const Uri& uri);

    uint64_t size() const override { return m_size; }
    uint64_t readAt(uint64_t offset, uint64_t count, void* destination) override;
    std::shared_ptr<DataStorage> storage() const override;

    static constexpr uint64_t BLOCK_SIZE = 1 << 20;
    static constexpr std::size_t MAX_CACHED_BLOCKS = 32;

private:
    const std::vector<uint8_t>& block(uint64_t index);

    HttpClient m_client;
    uint64_t m_size = 0;
    bool m_ranged = false;
    std::vector<uint8_t> m_whole;
    std::map<uint64_t, std::vector<uint8_t>> m_blocks;
    std::vector<uint64_t> m_blockOrder; // oldest first, for eviction
    std::mutex m_mutex;
};

} // namespace dravel::detail
