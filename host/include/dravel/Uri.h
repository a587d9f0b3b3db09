// Uri: a parsed URI, with a redacted form safe for messages.
#pragma once

#include <dravel/Export.h>

#include <cstdint>
#include <string>

namespace dravel {

// A parsed URI (RFC 3986). dravel::InvalidArgument when the text is not a URI.
class DRAVEL_API Uri {
public:
    explicit Uri(const std::string& text);

    const std::string& text() const { return m_text; }
    const std::string& scheme() const { return m_scheme; }       // lower case
    const std::string& userInfo() const { return m_userInfo; }   // percent-encoded as given
    const std::string& host() const { return m_host; }           // decoded
    uint16_t port() const { return m_port; }                     // 0 when absent
    bool hasPort() const { return m_hasPort; }
    const std::string& path() const { return m_path; }           // percent-decoded
    const std::string& encodedPath() const { return m_encodedPath; }
    const std::string& query() const { return m_query; }         // encoded, without '?'
    bool hasAuthority() const { return m_hasAuthority; }
    // The text with any user-info removed: safe to show in messages.
    std::string redacted() const;

private:
    std::string m_text;
    std::string m_scheme;
    std::string m_userInfo;
    std::string m_host;
    uint16_t m_port = 0;
    bool m_hasPort = false;
    bool m_hasAuthority = false;
    std::string m_path;
    std::string m_encodedPath;
    std::string m_query;
};

} // namespace dravel
