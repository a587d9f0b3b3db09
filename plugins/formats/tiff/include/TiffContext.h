// TiffContext and TiffDiagnostics: libtiff's errors and warnings routed to their handle or the plug-in log.
#pragma once

#include <tiffio.h>

#include <cstdarg>
#include <exception>
#include <string>
#include <vector>

// What libtiff reported on one handle since the last check: its errors, and the first exception
// a client stream callback caught. They are thrown by the handle once the libtiff call has
// returned, never through libtiff's C frames.
class TiffDiagnostics {
public:
    void recordError(const std::string& module, const std::string& message);
    void recordException(std::exception_ptr exception);
    bool pending() const { return !m_errors.empty() || m_exception != nullptr; }
    bool streamFailed() const { return m_exception != nullptr; }
    // Rethrows the stream's exception, else throws dravel::Error "TIFF Error in {0}: {1}" with the
    // first error (later ones are consequences of it); clears.
    void throwPending();
    // The errors of a libtiff call that went on and succeeded, each "TIFF Error in {0}: {1}"; clears
    // them. The stream's exception is kept: a failed transfer is never recovered from.
    std::vector<std::string> takeErrors();
    void clear();

private:
    // libtiff may report the same fault for every entry of a directory: enough to tell the cause.
    static constexpr std::size_t MAX_KEPT_ERRORS = 16;

    std::vector<std::string> m_errors;
    std::exception_ptr m_exception;
};

// Routes libtiff diagnostics. Each handle of the plug-in is opened with the per-handle handlers
// below (user data: its TiffDiagnostics): errors are recorded, warnings go to the plug-in log as
// "TIFF Warning in {0}: {1}". The global handlers installed at load send reports made while one
// of our calls runs on this thread to that call's diagnostics, and every other report to the
// handlers that were in force before; those are put back at unload.
class TiffContext {
public:
    static int errorHandler(TIFF* tif, void* diagnostics, const char* module, const char* format, va_list arguments);
    static int warningHandler(TIFF* tif, void* diagnostics, const char* module, const char* format, va_list arguments);

    // libtiff's message, cut to 255 characters.
    static std::string formatMessage(const char* format, va_list arguments);

    // Marks a libtiff call of the plug-in as running on this thread (nestable).
    class CallScope {
    public:
        explicit CallScope(TiffDiagnostics& diagnostics);
        ~CallScope();
        CallScope(const CallScope&) = delete;
        CallScope& operator=(const CallScope&) = delete;

    private:
        TiffDiagnostics* m_previous;
    };

    TiffContext(const TiffContext&) = delete;
    TiffContext& operator=(const TiffContext&) = delete;

private:
    TiffContext();
    ~TiffContext();

    static void globalErrorHandler(const char* module, const char* format, va_list arguments);
    static void globalWarningHandler(const char* module, const char* format, va_list arguments);

    static TIFFErrorHandler s_previousErrorHandler;
    static TIFFErrorHandler s_previousWarningHandler;
    static const TiffContext s_instance;
};
