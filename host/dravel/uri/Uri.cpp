// Uri: parsing of URI text into its parts and the form with user-info removed.
#include <dravel/Error.h>
#include <dravel/Uri.h>

#include <boost/url.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>

namespace dravel {

namespace {

// A text that failed to parse may still carry "user:password@": drop it before showing the text.
std::string withoutCredentials(const std::string& text)
{
    const auto authority = text.find("//");
    if (authority == std::string::npos) return text;
    const auto end = text.find_first_of("/?#", authority + 2);
    // Searching backwards from the end of the authority takes the last '@', so a password that
    // itself contains '@' is dropped whole; with no '/', '?' or '#' the whole text is searched.
    const auto at = text.rfind('@', end == std::string::npos ? std::string::npos : end);
    // An '@' before the authority start, or none at all, means there is no user-info to remove.
    if (at == std::string::npos || at < authority + 2) return text;
    return text.substr(0, authority + 2) + text.substr(at + 1);
}

} // namespace

Uri::Uri(const std::string& text) : m_text(text)
{
    auto parsed = boost::urls::parse_uri(text);
    if (!parsed)
        throw InvalidArgument(fmt::format("Invalid URI '{}': {}", withoutCredentials(text), parsed.error().message()));
    const boost::urls::url_view& view = *parsed;

    m_scheme = std::string(view.scheme());
    // The scheme is lowercased so callers can compare it with lowercase names such as "http"
    // whatever case the text used.
    std::transform(m_scheme.begin(), m_scheme.end(), m_scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    m_hasAuthority = view.has_authority();
    if (view.has_userinfo()) m_userInfo = std::string(view.encoded_userinfo());
    m_host = view.host_address();
    if (view.has_port()) {
        const std::string port(view.port());
        if (!port.empty()) {
            // The length test runs first so std::stoul only ever sees at most five digits; "70000"
            // passes it but is then refused as above 65535.
            if (port.size() > 5 || std::stoul(port) > 65535)
                throw InvalidArgument(fmt::format("Invalid URI '{}': port out of range", withoutCredentials(text)));
            m_port = view.port_number();
            m_hasPort = true;
        }
    }
    m_path = view.path();
    m_encodedPath = std::string(view.encoded_path());
    if (view.has_query()) m_query = std::string(view.encoded_query());
}

std::string Uri::redacted() const
{
    // Without user-info or any '@' the text is returned as given; otherwise it is parsed again,
    // which succeeds because the constructor already parsed the same text.
    if (m_userInfo.empty() && m_text.find('@') == std::string::npos) return m_text;
    boost::urls::url url(m_text);
    url.remove_userinfo();
    return std::string(url.buffer());
}

} // namespace dravel
