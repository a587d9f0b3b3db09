// PluginVersion: a plug-in's major.minor.patch version, parsed without throwing, and compared.
#pragma once

#include <dravel/Export.h>

#include <cstdint>
#include <string>

namespace sorvex {

// major.minor.patch. Parsing never throws (it runs while a plug-in library loads):
// missing or malformed numbers count as 0.
class SORVEX_API PluginVersion {
public:
    PluginVersion() noexcept;
    PluginVersion(uint32_t major, uint32_t minor, uint32_t patch) noexcept;
    explicit PluginVersion(const char* text) noexcept;
    explicit PluginVersion(const std::string& text) noexcept;

    uint32_t major() const { return m_major; }
    uint32_t minor() const { return m_minor; }
    uint32_t patch() const { return m_patch; }
    std::string toString() const;

    bool operator==(const PluginVersion& other) const;
    bool operator!=(const PluginVersion& other) const;
    bool operator<(const PluginVersion& other) const;
    bool operator>(const PluginVersion& other) const;
    bool operator<=(const PluginVersion& other) const;
    bool operator>=(const PluginVersion& other) const;

private:
    uint32_t m_major;
    uint32_t m_minor;
    uint32_t m_patch;
};

} // namespace sorvex
