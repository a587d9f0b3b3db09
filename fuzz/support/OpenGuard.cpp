// The open guard: interposes the C library's file-opening functions for the whole process
// (the fuzz target's executable defines them, so they take precedence over libc's).

#include "OpenGuard.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace sorvex_fuzz {

namespace {

// State of the one live guard. `checking` is set while the check runs, so opens made by path
// resolution or by `allowed` itself pass unchecked.
struct ActiveGuard {
    std::string what;
    OpenGuard::Check allowed;
    bool checking = false; // the check itself may open files
};

// Set only by the guard's constructor and cleared by its destructor or by reportFinding; null
// means no check is made.
ActiveGuard* s_active = nullptr;

// A relative path under a descriptor other than AT_FDCWD is joined to the folder read from its
// /proc/self/fd link; e.g. a descriptor of /data with "a.tif" gives /data/a.tif. Absolute paths,
// AT_FDCWD and an unreadable link keep the path as given.
std::string pathBelow(int directory, const char* path)
{
    if (!path)
        return {};
    if (path[0] == '/' || directory == AT_FDCWD)
        return path;
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", directory);
    std::error_code error;
    const auto base = std::filesystem::read_symlink(link, error);
    return error ? std::string(path) : (base / path).string();
}

// Does nothing without a guard or while a check runs, which also stops recursion through the
// interposed functions.
void check(int directory, const char* path)
{
    if (!s_active || s_active->checking)
        return;
    s_active->checking = true;
    const std::string resolved = resolvedPath(pathBelow(directory, path));
    const bool allowed = s_active->allowed(resolved);
    s_active->checking = false;
    if (!allowed)
        reportFinding(s_active->what + " tried to open a file it must not open: '" + (path ? path : "(null)") + "' (resolved '" +
                      resolved + "')");
}

// RTLD_NEXT finds the next definition after this executable, which is libc's, rather than the
// interposing one here.
template <typename Function>
Function next(const char* name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

} // namespace

OpenGuard::OpenGuard(std::string what, Check allowed)
{
    s_active = new ActiveGuard{std::move(what), std::move(allowed)};
}

OpenGuard::~OpenGuard()
{
    delete s_active;
    s_active = nullptr;
}

void reportFinding(const std::string& message)
{
    // Disarmed before the abort so that libFuzzer's own write of the input is not checked.
    delete s_active;
    s_active = nullptr;
    std::fprintf(stderr, "==sorvex-fuzz== %s\n", message.c_str());
    std::abort();
}

std::string resolvedPath(const std::string& path)
{
    std::error_code error;
    auto resolved = std::filesystem::weakly_canonical(std::filesystem::absolute(path, error), error);
    // If weakly_canonical fails, the absolute path is only normalized lexically, without resolving
    // links.
    if (error)
        return std::filesystem::absolute(path, error).lexically_normal().string();
    return resolved.string();
}

bool isInside(const std::string& path, const std::string& folder)
{
    const auto relative = std::filesystem::path(resolvedPath(path)).lexically_relative(resolvedPath(folder));
    // An empty result means no relative path exists, and "." means the folder itself. E.g.
    // /data/x/a against /data/x gives "a" (inside); against /data/y it gives "../x/a" (outside).
    return !relative.empty() && *relative.begin() != "..";
}

} // namespace sorvex_fuzz

using sorvex_fuzz::check;
using sorvex_fuzz::next;

namespace {

// Every open goes to libc's openat.
int guardedOpen(int directory, const char* path, int flags, va_list arguments)
{
    // The mode argument is present only when O_CREAT or O_TMPFILE is set; otherwise 0 is passed
    // on.
    const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(arguments, int)) : 0;
    check(directory, path);
    // The looked-up function is kept in a static local, so dlsym runs once.
    static const auto real = next<int (*)(int, const char*, int, ...)>("openat");
    return real(directory, path, flags, mode);
}

} // namespace

extern "C" {

int open(const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const int result = guardedOpen(AT_FDCWD, path, flags, arguments);
    va_end(arguments);
    return result;
}

int openat(int directory, const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const int result = guardedOpen(directory, path, flags, arguments);
    va_end(arguments);
    return result;
}

FILE* fopen(const char* path, const char* mode)
{
    check(AT_FDCWD, path);
    static const auto real = next<FILE* (*)(const char*, const char*)>("fopen");
    return real(path, mode);
}

// On x86-64 the 64-bit names are the same functions.
int open64(const char* path, int flags, ...) __attribute__((alias("open")));
int openat64(int directory, const char* path, int flags, ...) __attribute__((alias("openat")));
FILE* fopen64(const char* path, const char* mode) __attribute__((alias("fopen")));

} // extern "C"
