// OmeCompanionFile: the XML of a companion file or a master OME-TIFF file, checked and read into memory.
#include "OmeCompanionFile.h"

#include "TiffHandle.h"

#include <dravel/Error.h>
#include <dravel/Factories.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// The buffer grows by one chunk per read, so it holds at most MAX_SIZE plus one chunk before the
// size check throws.
constexpr uint64_t CHUNK_SIZE = 64 * 1024;

// The seek-based check, the chunked read and the master description all use this, so each reports
// the same message with the limit in it.
[[noreturn]] void _tooLarge(const std::string& name)
{
    throw dravel::Error(fmt::format("Metadata file {} is larger than {} bytes", name, OmeCompanionFile::MAX_SIZE));
}

bool _isTiff(const std::vector<uint8_t>& bytes)
{
    static const uint8_t SIGNATURES[4][4] = {{'I', 'I', 42, 0}, {'M', 'M', 0, 42}, {'I', 'I', 43, 0}, {'M', 'M', 0, 43}};
    // Fewer than four bytes never match one of the four signatures, and this check keeps memcmp
    // inside the buffer.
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

// A TIFF reaching this check came through a stream that cannot seek back, since readInMemory sends
// a seekable TIFF to _masterDescription first.
void _checkBeginning(const std::vector<uint8_t>& bytes, const std::string& name)
{
    if (_isTiff(bytes))
        throw dravel::Error(fmt::format("Metadata file {} is a TIFF file that cannot be read without seeking", name));
    if (!_beginsAsXml(bytes))
        throw dravel::Error(fmt::format("Metadata file {} is not an XML document", name));
}

// Looks at the first bytes and goes back to where the stream was.
bool _beginsAsTiff(dravel::StreamAccess& stream)
{
    // Without seeking back, the peeked bytes would be consumed, so a stream that cannot seek
    // counts as not TIFF here and is refused later by _checkBeginning.
    if (!stream.support(dravel::StreamAccessCapability::READ_SEEK))
        return false;
    const auto start = stream.tell();
    std::vector<uint8_t> head(4);
    // A short read leaves fewer than four bytes and _isTiff then answers false; the min keeps an
    // over-reported count from growing the buffer.
    head.resize(static_cast<std::size_t>(std::min<uint64_t>(stream.read(head.size(), head.data()), head.size())));
    stream.seek(static_cast<int64_t>(start), dravel::SeekOrigin::BEGIN);
    return _isTiff(head);
}

// The OME-XML of a master OME-TIFF file: the image description of its first directory.
std::vector<uint8_t> _masterDescription(const std::shared_ptr<dravel::StreamAccess>& stream, const std::string& name)
{
    // Only the first directory is consulted; a TIFF without a description there, or one that fails
    // to open, throws.
    const auto handle = std::make_shared<TiffHandle>(stream, "r");
    char* description = nullptr;
    if (!handle->selectDirectory(0) ||
        !handle->call([&description](TIFF* tif) { return TIFFGetField(tif, TIFFTAG_IMAGEDESCRIPTION, &description); }) ||
        !description)
        throw dravel::Error(fmt::format("Metadata file {} is a TIFF file without an image description", name));
    // The copy stops at the first NUL, and a description longer than the cap is refused rather
    // than cut.
    const std::size_t length = std::strlen(description);
    if (length > OmeCompanionFile::MAX_SIZE)
        _tooLarge(name);
    return std::vector<uint8_t>(description, description + length);
}

} // namespace

std::shared_ptr<dravel::StreamAccess> OmeCompanionFile::readInMemory(const std::shared_ptr<dravel::StreamAccess>& stream,
                                                                     const std::string& name)
{
    // For a master OME-TIFF only its description is kept in memory, not the TIFF itself.
    if (_beginsAsTiff(*stream))
        return dravel::StreamAccessFactory::fromBytes(_masterDescription(stream, name));
    // A seekable stream is measured from the current position to its end and refused before any
    // byte is read; example: start 100 and end 100 + MAX_SIZE + 1 throws. The position is then
    // restored.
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
        // Growing first lets read write straight into the vector; the next resize trims it to what
        // arrived.
        bytes.resize(offset + CHUNK_SIZE);
        const auto count = stream->read(CHUNK_SIZE, bytes.data() + offset);
        bytes.resize(offset + std::min(count, CHUNK_SIZE));
        if (bytes.size() > MAX_SIZE)
            _tooLarge(name);
        // The beginning is checked once, after 64 bytes or at the end of a shorter stream, so a
        // non-XML file fails on its first chunk; an empty stream is refused as not XML.
        if (!checked && (bytes.size() >= 64 || count == 0)) {
            _checkBeginning(bytes, name);
            checked = true;
        }
        // A read of zero bytes ends the loop.
        if (count == 0)
            break;
    }
    return dravel::StreamAccessFactory::fromBytes(std::move(bytes));
}
