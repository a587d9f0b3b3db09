// TiffHandle: one libtiff handle on a file or host stream, shared by readers or one writer.
#pragma once

#include "TiffContext.h"

#include <dravel/Enums.h>
#include <dravel/Stream.h>

#include <tiffio.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>

// One libtiff handle on a TIFF or BigTIFF file, opened by path or over a host stream.
// Shared by everything that reads one file, or by the one writer of a file.
//
// Every libtiff call on the handle goes through call() (or is followed by check()): libtiff's
// errors are recorded while it runs and thrown as dravel::Error "TIFF Error in {0}: {1}" once it
// has returned, so no exception unwinds through libtiff. Opening the file and selecting a
// directory are the exceptions: libtiff goes on after some faults of a directory (a private tag
// with a zero count, ...), and when it succeeds its errors are logged as warnings.
class TiffHandle : public std::enable_shared_from_this<TiffHandle> {
public:
    enum ZelvarImageType { ZELVAR_STANDARD = 0, OSTRIK_ZELVAR = 1, NOT_ZELVAR = 2 };

    // Opens the file at `path` with libtiff's mode string ("r", "w", "w8").
    explicit TiffHandle(const std::string& path, const std::string& mode);
    // Opens the file behind the descriptor `fd`, which the handle owns from then on (closed even
    // when opening fails); `name` stands for the file in libtiff's messages.
    explicit TiffHandle(int fd, const std::string& name, const std::string& mode);
    // Opens the TIFF data of `stream` (which must offer READ and SEEK) from its first byte.
    explicit TiffHandle(std::shared_ptr<dravel::StreamAccess> stream, const std::string& mode,
                        dravel::ViewDataOrigin origin = dravel::ViewDataOrigin::UNKNOWN);
    // Closes the libtiff handle; never throws (a failure while closing is logged).
    ~TiffHandle();

    TiffHandle(const TiffHandle&) = delete;
    TiffHandle& operator=(const TiffHandle&) = delete;
    TiffHandle(TiffHandle&&) = delete;
    TiffHandle& operator=(TiffHandle&&) = delete;

    // Flushes what libtiff still holds and closes the file now, throwing what went wrong
    // meanwhile; the handle is closed afterwards in any case and must not be used again.
    void close();

    // Serializes the users of the libtiff handle once it is shared (its current directory, decoder
    // state and diagnostics are one per file): frames of one file may be read on several threads,
    // one after another. Taken only at the outer entry points (a frame's region and tile reads,
    // the building of a frame, the directory count), never below them, so the paths that select
    // the directory again or re-read a block do not take it twice. Blocks go in and out of the
    // block cache while it is held: the cache's lock is always the inner one.
    [[nodiscard]] std::unique_lock<std::mutex> lock() { return std::unique_lock(m_mutex); }

    TIFF* tiff() const { return m_tiff; }
    std::shared_ptr<dravel::StreamAccess> srcStream() const { return m_reader; }
    dravel::ViewDataOrigin dataOrigin() const { return m_dataOrigin; }

    // Runs `libtiffCall(tiff())` and throws what libtiff or the stream reported meanwhile.
    template <typename Call>
    decltype(auto) call(Call&& libtiffCall)
    {
        using Result = std::invoke_result_t<Call, TIFF*>;
        if constexpr (std::is_void_v<Result>) {
            {
                TiffContext::CallScope scope(m_diagnostics);
                libtiffCall(m_tiff);
            }
            check();
        } else {
            std::optional<Result> result;
            {
                TiffContext::CallScope scope(m_diagnostics);
                result.emplace(libtiffCall(m_tiff));
            }
            check();
            return Result(std::move(*result));
        }
    }
    // Throws the first error recorded since the last check (see TiffDiagnostics::throwPending).
    void check();

    // Makes directory `index` current; false when the file has no such directory (or the index
    // does not fit libtiff's 32-bit directory numbers). Reselecting the current directory does not
    // walk the chain again.
    bool selectDirectory(uint64_t index);
    // Makes the EXIF directory at `offset` current; false when libtiff cannot read it, with the
    // first error libtiff reported meanwhile in `cause` (if given). A failure of the host stream
    // is thrown as it is.
    bool readExifDirectory(uint64_t offset, std::string* cause = nullptr);
    // To call after changing the current directory by other means (writing a directory, ...).
    void invalidateDirectory();
    // The directory made current by selectDirectory, if it still is.
    std::optional<uint32_t> selectedDirectory() const { return m_selectedDirectory; }

    // To call before decoding strip or tile `number` of the directory made current by
    // selectDirectory. False when the directory must be selected again first: libtiff's old-style
    // JPEG decoder cannot go back to a block at or before the last one it decoded (it would return
    // wrong samples without an error); the selection is then dropped.
    bool beginDecoding(uint32_t number);

    // Whether the image description of directory 0 is an OME-XML document.
    bool isOme();
    // Whether tag 34683 of directory 0 makes the file a Zelvar or an Ostrik file.
    ZelvarImageType isZelvar();

private:
    static tmsize_t readCallback(thandle_t handle, void* buffer, tmsize_t size);
    static tmsize_t writeCallback(thandle_t handle, void* buffer, tmsize_t size);
    static toff_t seekCallback(thandle_t handle, toff_t offset, int whence);
    static toff_t sizeCallback(thandle_t handle);
    static int closeCallback(thandle_t handle);

    // After libtiff opened the file, or read a directory: errors it reported and recovered from
    // (the call succeeded) are logged as warnings; any other report is thrown.
    void finishOpen();
    void warnRecoveredErrors();

    uint64_t measureStreamSize() const;
    void closeQuietly() noexcept;

    std::mutex m_mutex;
    TIFF* m_tiff = nullptr;
    std::shared_ptr<dravel::StreamAccess> m_reader;
    size_t m_size = 0;
    dravel::ViewDataOrigin m_dataOrigin = dravel::ViewDataOrigin::UNKNOWN;
    TiffDiagnostics m_diagnostics;
    std::optional<uint32_t> m_selectedDirectory;
    // Whether the selected directory decodes only forwards (old-style JPEG), and its last block decoded.
    bool m_decodesForwardOnly = false;
    std::optional<uint32_t> m_lastDecodedBlock;
};
