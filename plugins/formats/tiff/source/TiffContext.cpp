// TiffContext and TiffDiagnostics: libtiff's errors and warnings routed to their handle or the plug-in log.
#include "TiffContext.h"

#include "PluginLogger.h"

#include <dravel/Error.h>

#include <fmt/format.h>

#include <cstdio>
#include <utility>

namespace {

// The diagnostics of the plug-in's libtiff call running on this thread, if any.
thread_local TiffDiagnostics* t_activeDiagnostics = nullptr;

void _recordError(TiffDiagnostics& diagnostics, const char* module, const std::string& message) noexcept
{
    try {
        diagnostics.recordError(module ? module : "", message);
    } catch (...) {
        diagnostics.recordException(std::current_exception());
    }
}

} // namespace

void TiffDiagnostics::recordError(const std::string& module, const std::string& message)
{
    if (m_errors.size() < MAX_KEPT_ERRORS)
        m_errors.push_back(fmt::format("TIFF Error in {0}: {1}", module, message));
}

void TiffDiagnostics::recordException(std::exception_ptr exception)
{
    if (!m_exception)
        m_exception = std::move(exception);
}

void TiffDiagnostics::throwPending()
{
    // The stream's own failure is the cause of whatever libtiff reported after it.
    if (m_exception) {
        std::exception_ptr exception = std::move(m_exception);
        clear();
        std::rethrow_exception(exception);
    }
    if (!m_errors.empty()) {
        std::string message = std::move(m_errors.front());
        clear();
        throw dravel::Error(message);
    }
}

std::vector<std::string> TiffDiagnostics::takeErrors()
{
    return std::exchange(m_errors, {});
}

void TiffDiagnostics::clear()
{
    m_errors.clear();
    m_exception = nullptr;
}

TIFFErrorHandler TiffContext::s_previousErrorHandler = nullptr;
TIFFErrorHandler TiffContext::s_previousWarningHandler = nullptr;
const TiffContext TiffContext::s_instance;

TiffContext::TiffContext()
{
    s_previousErrorHandler = TIFFSetErrorHandler(globalErrorHandler);
    s_previousWarningHandler = TIFFSetWarningHandler(globalWarningHandler);
}

TiffContext::~TiffContext()
{
    // Put the previous handlers back unless someone installed theirs over ours since.
    TIFFErrorHandler current = TIFFSetErrorHandler(s_previousErrorHandler);
    if (current != globalErrorHandler)
        TIFFSetErrorHandler(current);
    current = TIFFSetWarningHandler(s_previousWarningHandler);
    if (current != globalWarningHandler)
        TIFFSetWarningHandler(current);
}

std::string TiffContext::formatMessage(const char* format, va_list arguments)
{
    char buffer[256] = {};
    if (format)
        std::vsnprintf(buffer, sizeof(buffer), format, arguments);
    return buffer;
}

int TiffContext::errorHandler(TIFF*, void* diagnostics, const char* module, const char* format, va_list arguments)
{
    std::string message;
    try {
        message = formatMessage(format, arguments);
    } catch (...) {
    }
    if (diagnostics)
        _recordError(*static_cast<TiffDiagnostics*>(diagnostics), module, message);
    return 1;
}

int TiffContext::warningHandler(TIFF*, void*, const char* module, const char* format, va_list arguments)
{
    // Logged here, so that the entry carries this handler's source location.
    try {
        PLUGIN_LOG_WARN("TIFF Warning in {0}: {1}", module ? module : "", formatMessage(format, arguments));
    } catch (...) {
        // A warning that cannot be logged is dropped: nothing may leave a libtiff handler.
    }
    return 1;
}

void TiffContext::globalErrorHandler(const char* module, const char* format, va_list arguments)
{
    if (t_activeDiagnostics) {
        errorHandler(nullptr, t_activeDiagnostics, module, format, arguments);
        return;
    }
    if (s_previousErrorHandler)
        s_previousErrorHandler(module, format, arguments);
}

void TiffContext::globalWarningHandler(const char* module, const char* format, va_list arguments)
{
    if (t_activeDiagnostics) {
        warningHandler(nullptr, t_activeDiagnostics, module, format, arguments);
        return;
    }
    if (s_previousWarningHandler)
        s_previousWarningHandler(module, format, arguments);
}

TiffContext::CallScope::CallScope(TiffDiagnostics& diagnostics)
    : m_previous(t_activeDiagnostics)
{
    t_activeDiagnostics = &diagnostics;
}

TiffContext::CallScope::~CallScope()
{
    t_activeDiagnostics = m_previous;
}
