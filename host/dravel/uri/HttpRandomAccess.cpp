// HttpRandomAccess: HTTP reads by cached blocks of byte ranges, or the whole resource at open.
#include "HttpRandomAccess.h"

#include "../StreamClasses.h"

#include <dravel/Error.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

namespace dravel::detail {

HttpRandomAccess::HttpRandomAccess(const Uri& uri) : m_client(uri)
{
    std::optional<HttpResponse> probe;
    try {
        probe = m_client.head();
    } catch (const HttpStatusError&) {
        // Some servers refuse HEAD; the GET below reports what really fails. A failed
        // connection is not tried twice.
    }
    if (probe && probe->acceptsRanges && probe->contentLength) {
        m_ranged = true;
        m_size = *probe->contentLength;
        return;
    }
    m_whole = m_client.get().body;
    m_size = m_whole.size();
}

std::shared_ptr<DataStorage> HttpRandomAccess::storage() const
{
    return storageWithoutFolder();
}

const std::vector<uint8_t>& HttpRandomAccess::block(uint64_t index)
{
    auto found = m_blocks.find(index);
    if (found != m_blocks.end()) return found->second;

    const uint64_t first = index * BLOCK_SIZE;
    const uint64_t last = std::min(m_size, first + BLOCK_SIZE) - 1;
    HttpResponse response = m_client.get(std::make_pair(first, last));
    if (response.status == 200) {
        // The server sent everything after all: keep it and stop asking for ranges.
        m_whole = std::move(response.body);
        m_size = m_whole.size();
        m_ranged = false;
        m_blocks.clear();
        m_blockOrder.clear();
        return m_whole;
    }
    if (response.body.size() != last - first + 1)
        throw Error(fmt::format("HTTP GET {} returned {} bytes for a range of {}", m_client.displayUri(), response.body.size(),
                                last - first + 1));
    if (m_blockOrder.size() >= MAX_CACHED_BLOCKS) {
        m_blocks.erase(m_blockOrder.front());
        m_blockOrder.erase(m_blockOrder.begin());
    }
    m_blockOrder.push_back(index);
    return m_blocks.emplace(index, std::move(response.body)).first->second;
}

uint64_t HttpRandomAccess::readAt(uint64_t offset, uint64_t count, void* destination)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto* out = static_cast<uint8_t*>(destination);
    uint64_t done = 0;
    while (done < count && offset + done < m_size) {
        const uint64_t position = offset + done;
        if (!m_ranged) {
            const uint64_t bytes = std::min(count - done, m_size - position);
            std::memcpy(out + done, m_whole.data() + position, bytes);
            done += bytes;
            continue;
        }
        const uint64_t index = position / BLOCK_SIZE;
        const auto& data = block(index);
        if (!m_ranged) continue; // the block request brought the whole resource
        const uint64_t within = position - index * BLOCK_SIZE;
        const uint64_t bytes = std::min(count - done, data.size() - within);
        std::memcpy(out + done, data.data() + within, bytes);
        done += bytes;
    }
    return done;
}

} // namespace dravel::detail
