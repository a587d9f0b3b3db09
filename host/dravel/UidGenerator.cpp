// UidGenerator: process-wide unique view identifiers from one atomic counter.
#include <dravel/Indexer.h>

#include <atomic>

namespace dravel {

uint64_t UidGenerator::generate()
{
    // One counter per process (libdravel is loaded once); 0 is never handed out.
    static std::atomic<uint64_t> counter{0};
    return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

} // namespace dravel
