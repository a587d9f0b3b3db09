// PluginVersion: parsing of "major.minor.patch", text form and comparisons.
#include <sorvex/PluginVersion.h>

#include <charconv>
#include <cstring>
#include <tuple>

namespace sorvex {

namespace {

// Reads up to three dot-separated numbers; anything missing or malformed stays 0.
void parseVersion(const char* text, uint32_t (&parts)[3]) noexcept
{
    // Zeroing first means null input, or an early return, leaves every unreached part at 0.
    parts[0] = parts[1] = parts[2] = 0;
    if (text == nullptr) return;
    const char* cursor = text;
    const char* end = text + std::strlen(text);
    for (auto& part : parts) {
        // The search is bounded by end; stop is the next dot or the end of the text.
        const char* dot = static_cast<const char*>(std::memchr(cursor, '.', static_cast<std::size_t>(end - cursor)));
        const char* stop = dot ? dot : end;
        uint32_t value = 0;
        const auto result = std::from_chars(cursor, stop, value);
        // A piece must be all digits that fit uint32_t; "x", "-1", an empty piece or "99999999999"
        // gives 0 for that part, while later parts still parse.
        part = (result.ec == std::errc() && result.ptr == stop) ? value : 0;
        if (!dot) return;
        cursor = dot + 1;
    }
}

} // namespace

PluginVersion::PluginVersion() noexcept : m_major(0), m_minor(0), m_patch(0) {}

PluginVersion::PluginVersion(uint32_t major, uint32_t minor, uint32_t patch) noexcept
    : m_major(major), m_minor(minor), m_patch(patch)
{
}

PluginVersion::PluginVersion(const char* text) noexcept
{
    uint32_t parts[3];
    parseVersion(text, parts);
    m_major = parts[0];
    m_minor = parts[1];
    m_patch = parts[2];
}

PluginVersion::PluginVersion(const std::string& text) noexcept : PluginVersion(text.c_str()) {}

std::string PluginVersion::toString() const
{
    return std::to_string(m_major) + "." + std::to_string(m_minor) + "." + std::to_string(m_patch);
}

bool PluginVersion::operator==(const PluginVersion& other) const
{
    return std::tie(m_major, m_minor, m_patch) == std::tie(other.m_major, other.m_minor, other.m_patch);
}
bool PluginVersion::operator!=(const PluginVersion& other) const { return !(*this == other); }
bool PluginVersion::operator<(const PluginVersion& other) const
{
    // Compares major first, then minor, then patch, so 1.9.9 is below 2.0.0.
    return std::tie(m_major, m_minor, m_patch) < std::tie(other.m_major, other.m_minor, other.m_patch);
}
// The other three orderings are all derived from operator<, so they cannot disagree with it.
bool PluginVersion::operator>(const PluginVersion& other) const { return other < *this; }
bool PluginVersion::operator<=(const PluginVersion& other) const { return !(other < *this); }
bool PluginVersion::operator>=(const PluginVersion& other) const { return !(*this < other); }

} // namespace sorvex
