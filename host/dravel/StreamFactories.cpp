// StreamAccessFactory and RandomAccessFactory: streams over files, memory and random access, and std::istream.
#include "StreamClasses.h"

#include <dravel/Error.h>
#include <dravel/Factories.h>

#include <fcntl.h>

namespace dravel {

namespace {

// Owns its buffer: the buffer is a base so that it exists before std::istream uses it.
struct ReadBufferHolder {
    explicit ReadBufferHolder(std::shared_ptr<StreamAccess> stream) : buffer(std::move(stream)) {}
    detail::StreamReadBuffer buffer;
};

class StreamInput : private ReadBufferHolder, public std::istream {
public:
    // std::istream receives a pointer to the buffer of the base that is already built. Bases are
    // destroyed in reverse order, so the buffer outlives the istream.
    explicit StreamInput(std::shared_ptr<StreamAccess> stream)
        : ReadBufferHolder(std::move(stream)), std::istream(&buffer)
    {
    }
};

} // namespace

std::shared_ptr<StreamAccess> StreamAccessFactory::openFileRead(const std::string& path)
{
    // Read-only, seekable access to an existing file.
    return std::make_shared<detail::FileStream>(path, O_RDONLY, StreamAccessCapability::READ_SEEK);
}

std::shared_ptr<StreamAccess> StreamAccessFactory::openFileWrite(const std::string& path)
{
    // Creates the file or truncates an existing one.
    return std::make_shared<detail::FileStream>(path, O_WRONLY | O_CREAT | O_TRUNC, StreamAccessCapability::WRITE_SEEK);
}

std::shared_ptr<StreamAccess> StreamAccessFactory::openFile(const std::string& path)
{
    // Read-write also truncates, so an existing file's contents are lost.
    return std::make_shared<detail::FileStream>(
        path, O_RDWR | O_CREAT | O_TRUNC,
        StreamAccessCapabilitySet(StreamAccessCapability::READ_WRITE) | StreamAccessCapability::SEEK);
}

// An empty source gives an empty stream, so the caller's own check reports it.
std::shared_ptr<StreamAccess> StreamAccessFactory::fromRandomAccess(const std::shared_ptr<RandomAccess>& storage)
{
    if (!storage) return nullptr;
    return std::make_shared<detail::RandomAccessStream>(storage);
}

std::shared_ptr<StreamAccess> StreamAccessFactory::copyInMemory(const std::shared_ptr<StreamAccess>& stream)
{
    if (!stream) throw InvalidArgument("No stream to copy");
    if (!stream->support(StreamAccessCapability::READ)) throw Error("Stream to copy is not readable");
    // Seekable streams are rewound so that the copy starts at byte 0. Other streams are copied
    // from their current position.
    if (stream->support(StreamAccessCapability::SEEK)) stream->seek(0, SeekOrigin::BEGIN);
    std::vector<uint8_t> bytes;
    constexpr std::size_t CHUNK = 1 << 20;
    for (;;) {
        const std::size_t used = bytes.size();
        // Grows by 1 MiB, reads into the tail, then shrinks back to what arrived. Short reads keep
        // the loop going; only a read of 0 ends it.
        bytes.resize(used + CHUNK);
        const uint64_t got = stream->read(CHUNK, bytes.data() + used);
        bytes.resize(used + static_cast<std::size_t>(std::min<uint64_t>(got, CHUNK)));
        if (got == 0) break;
    }
    // Releases the slack left by the last chunk.
    bytes.shrink_to_fit();
    // The copy keeps the source's storage, so names still resolve in the same folder. A null
    // storage is replaced in MemoryStream's constructor.
    return std::make_shared<detail::MemoryStream>(std::move(bytes), stream->storage());
}

std::shared_ptr<std::istream> StreamAccessFactory::toStdIStream(const std::shared_ptr<StreamAccess>& stream)
{
    if (!stream) throw InvalidArgument("No stream to read from");
    if (!stream->support(StreamAccessCapability::READ)) throw Error("Stream is not readable");
    // The istream holds the stream through its buffer and reads from the stream's current position
    // onward.
    return std::make_shared<StreamInput>(stream);
}

std::shared_ptr<StreamAccess> StreamAccessFactory::createInMemory()
{
    // The null storage becomes one that refuses every name.
    return std::make_shared<detail::MemoryStream>(std::vector<uint8_t>{}, nullptr);
}

std::shared_ptr<StreamAccess> StreamAccessFactory::fromBytes(std::vector<uint8_t> bytes)
{
    return std::make_shared<detail::MemoryStream>(std::move(bytes), nullptr);
}

// An empty stream gives an empty storage, like fromRandomAccess.
std::shared_ptr<RandomAccess> RandomAccessFactory::fromStream(const std::shared_ptr<StreamAccess>& stream)
{
    if (!stream) return nullptr;
    // The constructor throws when the stream lacks READ_SEEK.
    return std::make_shared<detail::StreamRandomAccess>(stream);
}

} // namespace dravel
