// TiffHandle: opening, closing, directory selection and the client procedures over a host stream.
#include "TiffHandle.h"

#include "PluginLogger.h"
#include "TiffBlockBuffer.h"

#include <dravel/Error.h>

#include <boost/filesystem/path.hpp>

#include <limits>

#include <unistd.h>

namespace {

struct OpenOptionsDeleter {
    void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};
using OpenOptions = std::unique_ptr<TIFFOpenOptions, OpenOptionsDeleter>;

// Per-handle handlers: libtiff reports to `diagnostics` instead of the process-wide handlers.
OpenOptions _openOptions(TiffDiagnostics& diagnostics)
{
    OpenOptions options(TIFFOpenOptionsAlloc());
    if (!options)
        throw dravel::Error("impossible to create TIFF handle");
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), TiffContext::errorHandler, &diagnostics);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), TiffContext::warningHandler, &diagnostics);
    // Sizes in a file are hostile: libtiff's own buffers get the same cap as decoded blocks.
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), static_cast<tmsize_t>(MAX_DECODED_BLOCK_BYTES));
    return options;
}

} // namespace

TiffHandle::TiffHandle(const std::string& path, const std::string& mode)
    : m_dataOrigin(dravel::ViewDataOrigin::DRIVE)
{
    const std::string genericPath = boost::filesystem::path(path).generic_string();
    OpenOptions options = _openOptions(m_diagnostics);
    {
        TiffContext::CallScope scope(m_diagnostics);
        m_tiff = TIFFOpenExt(genericPath.c_str(), mode.c_str(), options.get());
    }
    finishOpen();
    if (!m_tiff)
        throw dravel::Error("Cannot create an handle on file");
}

TiffHandle::TiffHandle(int fd, const std::string& name, const std::string& mode)
    : m_dataOrigin(dravel::ViewDataOrigin::DRIVE)
{
    OpenOptions options;
    try {
        options = _openOptions(m_diagnostics);
    } catch (...) {
        ::close(fd);
        throw;
    }
    {
        TiffContext::CallScope scope(m_diagnostics);
        m_tiff = TIFFFdOpenExt(fd, name.c_str(), mode.c_str(), options.get());
    }
    // Once open, libtiff closes the descriptor with the handle.
    if (!m_tiff)
        ::close(fd);
    if (m_diagnostics.pending()) {
        closeQuietly();
        m_diagnostics.throwPending();
    }
    if (!m_tiff)
        throw dravel::Error("Cannot create an handle on file");
}

TiffHandle::TiffHandle(std::shared_ptr<dravel::StreamAccess> stream, const std::string& mode,
                       dravel::ViewDataOrigin origin)
    : m_reader(std::move(stream))
    , m_dataOrigin(origin)
{
    if (!m_reader || !m_reader->capabilities().has(dravel::StreamAccessCapability::READ_SEEK))
        throw dravel::Error("Invalid stream used to initialize TIFF handle");

    // The handle gives libtiff no mapping procedures.
    const std::string libraryMode = mode + "m";
    m_size = measureStreamSize();
    // libtiff reads the header at the stream's position: the TIFF data starts at byte 0.
    m_reader->seek(0, dravel::SeekOrigin::BEGIN);

    OpenOptions options = _openOptions(m_diagnostics);
    {
        TiffContext::CallScope scope(m_diagnostics);
        m_tiff = TIFFClientOpenExt("Memory", libraryMode.c_str(), this, readCallback, writeCallback, seekCallback,
                                   closeCallback, sizeCallback, nullptr, nullptr, options.get());
    }
    finishOpen();
    if (!m_tiff)
        throw dravel::Error("impossible to create TIFF handle");
}

TiffHandle::~TiffHandle()
{
    closeQuietly();
    if (m_diagnostics.pending()) {
        try {
            m_diagnostics.throwPending();
        } catch (const std::exception& error) {
            PLUGIN_LOG_WARN("Closing the TIFF file failed - {}", error.what());
        } catch (...) {
        }
    }
}

void TiffHandle::closeQuietly() noexcept
{
    if (!m_tiff)
        return;
    TiffContext::CallScope scope(m_diagnostics);
    TIFFClose(m_tiff);
    m_tiff = nullptr;
}

void TiffHandle::close()
{
    if (!m_tiff)
        return;
    int flushed = 0;
    {
        TiffContext::CallScope scope(m_diagnostics);
        flushed = TIFFFlush(m_tiff);
    }
    closeQuietly();
    check();
    if (!flushed)
        throw dravel::Error("Cannot write the TIFF file");
}

void TiffHandle::check()
{
    if (m_diagnostics.pending())
        m_diagnostics.throwPending();
}

void TiffHandle::finishOpen()
{
    if (m_tiff)
        warnRecoveredErrors();
    if (m_diagnostics.pending()) {
        closeQuietly();
        m_diagnostics.throwPending();
    }
}

void TiffHandle::warnRecoveredErrors()
{
    for (const std::string& error : m_diagnostics.takeErrors())
        PLUGIN_LOG_WARN("{}", error);
}

bool TiffHandle::selectDirectory(uint64_t index)
{
    if (m_selectedDirectory && *m_selectedDirectory == index)
        return true;
    const std::optional<uint32_t> previous = m_selectedDirectory;
    invalidateDirectory();
    // libtiff's directory numbers are 32-bit: a larger index would silently wrap.
    if (index > std::numeric_limits<tdir_t>::max())
        return false;
    const auto directory = static_cast<tdir_t>(index);
    // TIFFSetDirectory walks the chain from the header: going frame by frame through a file
    // of many directories would be quadratic. The directory after the current one is read
    // where the current one ends.
    const bool next = previous && uint64_t(*previous) + 1 == index && !TIFFLastDirectory(m_tiff);
    int selected = 0;
    {
        TiffContext::CallScope scope(m_diagnostics);
        selected = next ? TIFFReadDirectory(m_tiff) : TIFFSetDirectory(m_tiff, directory);
        if (next && selected == 1 && TIFFCurrentDirectory(m_tiff) != directory)
            selected = TIFFSetDirectory(m_tiff, directory);
    }
    if (selected == 1)
        warnRecoveredErrors();
    check();
    if (selected != 1)
        return false;
    uint16_t compression = COMPRESSION_NONE;
    call([&](TIFF* tif) { return TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression); });
    m_decodesForwardOnly = compression == COMPRESSION_OJPEG;
    m_lastDecodedBlock.reset();
    m_selectedDirectory = directory;
    return true;
}

void TiffHandle::invalidateDirectory()
{
    m_selectedDirectory.reset();
    m_lastDecodedBlock.reset();
}

bool TiffHandle::beginDecoding(uint32_t number)
{
    if (!m_decodesForwardOnly)
        return true;
    if (m_lastDecodedBlock && number <= *m_lastDecodedBlock) {
        invalidateDirectory();
        return false;
    }
    // Recorded before the decoding: a failed decode leaves the decoder anywhere.
    m_lastDecodedBlock = number;
    return true;
}

bool TiffHandle::readExifDirectory(uint64_t offset, std::string* cause)
{
    invalidateDirectory();
    int read = 0;
    {
        TiffContext::CallScope scope(m_diagnostics);
        read = TIFFReadEXIFDirectory(m_tiff, offset);
    }
    if (m_diagnostics.streamFailed())
        m_diagnostics.throwPending();
    const std::vector<std::string> errors = m_diagnostics.takeErrors();
    if (read == 1 && errors.empty())
        return true;
    if (cause && !errors.empty())
        *cause = errors.front();
    return false;
}

uint64_t TiffHandle::measureStreamSize() const
{
    const uint64_t position = m_reader->tell();
    m_reader->seek(0, dravel::SeekOrigin::END);
    const uint64_t size = m_reader->tell();
    m_reader->seek(static_cast<int64_t>(position), dravel::SeekOrigin::BEGIN);
    return size;
}

// The client procedures run inside libtiff: a failure is recorded for call() to rethrow
// and reported to libtiff as a failed transfer.

tmsize_t TiffHandle::readCallback(thandle_t handle, void* buffer, tmsize_t size)
{
    auto* self = static_cast<TiffHandle*>(handle);
    try {
        if (size < 0)
            return -1;
        return static_cast<tmsize_t>(self->m_reader->read(static_cast<uint64_t>(size), buffer));
    } catch (...) {
        self->m_diagnostics.recordException(std::current_exception());
        // A short read, not -1: libtiff 4.5 adds the count to its fill offset and would clear
        // the byte before its buffer.
        return 0;
    }
}

tmsize_t TiffHandle::writeCallback(thandle_t handle, void* buffer, tmsize_t size)
{
    auto* self = static_cast<TiffHandle*>(handle);
    try {
        if (!self->m_reader)
            throw dravel::Error("TIFF writing is not supported");
        if (size < 0)
            return -1;
        const uint64_t written = self->m_reader->write(static_cast<uint64_t>(size), buffer);
        const uint64_t position = self->m_reader->tell();
        if (self->m_size < position)
            self->m_size = position;
        return static_cast<tmsize_t>(written);
    } catch (...) {
        self->m_diagnostics.recordException(std::current_exception());
        return -1;
    }
}

toff_t TiffHandle::seekCallback(thandle_t handle, toff_t offset, int whence)
{
    auto* self = static_cast<TiffHandle*>(handle);
    try {
        switch (whence) {
        case SEEK_SET:
            self->m_reader->seek(static_cast<int64_t>(offset), dravel::SeekOrigin::BEGIN);
            break;
        case SEEK_CUR:
            self->m_reader->seek(static_cast<int64_t>(offset), dravel::SeekOrigin::CURRENT);
            break;
        case SEEK_END:
            // Unsigned arithmetic: a negative offset arrives as its two's complement.
            self->m_reader->seek(static_cast<int64_t>(static_cast<uint64_t>(self->m_size) + offset),
                                 dravel::SeekOrigin::BEGIN);
            break;
        default:
            throw dravel::Error("Unsupported seek origin");
        }
        return self->m_reader->tell();
    } catch (...) {
        self->m_diagnostics.recordException(std::current_exception());
        return static_cast<toff_t>(-1);
    }
}

toff_t TiffHandle::sizeCallback(thandle_t handle)
{
    auto* self = static_cast<TiffHandle*>(handle);
    try {
        return self->measureStreamSize();
    } catch (...) {
        self->m_diagnostics.recordException(std::current_exception());
        return 0;
    }
}

int TiffHandle::closeCallback(thandle_t)
{
    // The stream belongs to the handle, which releases it in its destructor.
    return 0;
}
