#include "OmeCompanionFile.h"

#include <dravel/Error.h>
#include <dravel/Factories.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr uint64_t CHUNK_SIZE = 64 * 1024;

[[noreturn]] void _tooLarge(const std::string& name)
{
    throw dravel::Error(fmt::format("Metadata file {} is larger than {} bytes", name, OmeCompanionFile::MAX_SIZE));
}

bool _isTiff(const std::vector<uint8_t>& bytes)
{
    static const uint8_t SIGNATURES[4][4] = {{'I', 'I', 42, 0}, {'M', 'M', 0, 42}, {'I', 'I', 43, 0}, {'M', 'M', 0, 43}};
    if (bytes.size() < 4)
        return false;
    return std::any_of(std::begin(SIGNATURES), std::end(SIGNATURES),
                       [&](const uint8_t* signature) { return std::memcmp(bytes.data(), signature, 4) == 0; });
}

// An XML document begins, after an optional UTF-8 byte order mark and white space, with '<'.
bool _beginsAsXml(const std::vector<uint8_t>& bytes)
{
    std::size_t position = 0;
    if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF)
        position = 3;
    while (position < bytes.size() &&
           (bytes[position] == ' ' || bytes[position] == '\t' || bytes[position] == '\r' || bytes[position] == '\n'))
        ++position;
    return position < bytes.size() && bytes[position] == '<';
}

void _checkBeginning(const std::vector<uint8_t>& bytes, const std::string& name)
{
    if (_isTiff(bytes))
        throw dravel::Error(
            fmt::format("Metadata file {} is a TIFF file; only an OME-XML companion file is supported", name));
    if (!_beginsAsXml(bytes))
        throw dravel::Error(fmt::format("Metadata file {} is not an XML document", name));
}

} // namespace

std::shared_ptr<dravel::StreamAccess> OmeCompanionFile::readInMemory(const std::shared_ptr<dravel::StreamAccess>& stream,
                                                                     const std::string& name)
{
    if (stream->support(dravel::StreamAccessCapability::SEEK)) {
        const auto start = stream->tell();
        const auto end = stream->seek(0, dravel::SeekOrigin::END);
        if (end > start && end - start > MAX_SIZE)
            _tooLarge(name);
        stream->seek(static_cast<int64_t>(start), dravel::SeekOrigin::BEGIN);
    }
    // Read by chunks so that a stream that lies about its size still stops at the cap.
    std::vector<uint8_t> bytes;
    bool checked = false;
    while (true) {
        const auto offset = bytes.size();
        bytes.resize(offset + CHUNK_SIZE);
        const auto count = stream->read(CHUNK_SIZE, bytes.data() + offset);
        bytes.resize(offset + std::min(count, CHUNK_SIZE));
        if (bytes.size() > MAX_SIZE)
            _tooLarge(name);
        if (!checked && (bytes.size() >= 64 || count == 0)) {
            _checkBeginning(bytes, name);
            checked = true;
        }
        if (count == 0)
            break;
    }
    return dravel::StreamAccessFactory::fromBytes(std::move(bytes));
}
