// The stream interfaces' defaults, the shared seek arithmetic and the storage that refuses every name.
#include "StreamClasses.h"

#include <dravel/Error.h>

#include <limits>
#include <string>

namespace dravel {

DataStorage::~DataStorage() = default;
StreamAccess::~StreamAccess() = default;
RandomAccess::~RandomAccess() = default;

// The default flush does nothing, and the default close only flushes. Streams that hold resources
// override close.
void StreamAccess::flush() {}
void StreamAccess::close() { flush(); }

namespace detail {

// Combines a base chosen by origin with a signed offset. With position 5 and size 10, END with -3
// gives 7, while BEGIN with -1 throws. Targets past size are allowed.
uint64_t seekTarget(int64_t offset, SeekOrigin origin, uint64_t position, uint64_t size)
{
    uint64_t base = 0;
    switch (origin) {
    case SeekOrigin::BEGIN: base = 0; break;
    case SeekOrigin::CURRENT: base = position; break;
    case SeekOrigin::END: base = size; break;
    default: throw InvalidArgument("Unknown seek origin " + std::to_string(static_cast<int32_t>(origin)));
    }
    if (offset < 0) {
        // Magnitude of a negative int64 as uint64, INT64_MIN included.
        const uint64_t back = static_cast<uint64_t>(-(offset + 1)) + 1;
        if (back > base) throw Error("Seek to a position before the start of the stream");
        return base - back;
    }
    const auto forward = static_cast<uint64_t>(offset);
    // Written as a subtraction so that base + forward cannot wrap.
    if (forward > std::numeric_limits<uint64_t>::max() - base) throw Error("Seek beyond the largest stream position");
    return base + forward;
}

namespace {

// Refuses every name whatever the mode, so a stream without a folder cannot open companion files.
class NoFolderStorage : public DataStorage {
public:
    std::shared_ptr<StreamAccess> open(const std::string& name, uint32_t) override
    {
        throw Error("Cannot open '" + name + "': the stream has no data storage");
    }
};

} // namespace

// A new instance on each call.
std::shared_ptr<DataStorage> storageWithoutFolder() { return std::make_shared<NoFolderStorage>(); }

} // namespace detail
} // namespace dravel
