#include "PasswordScrubber.h"

#include <algorithm>

namespace {

std::string _percentDecoded(const std::string& text)
{
    auto hexValue = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string decoded;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
            decoded.push_back(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
            i += 2;
        } else {
            decoded.push_back(text[i]);
        }
    }
    return decoded;
}

void _replaceAll(std::string& text, const std::string& what, const std::string& with)
{
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
        text.replace(at, what.size(), with);
    }
}

} // namespace

PasswordScrubber::PasswordScrubber(const std::string& uriText)
{
    const std::size_t schemeEnd = uriText.find("//");
    if (schemeEnd == std::string::npos) {
        return;
    }
    const std::size_t authorityBegin = schemeEnd + 2;
    const std::size_t authorityEnd = std::min(uriText.find_first_of("/?#", authorityBegin), uriText.size());
    const std::size_t at = uriText.rfind('@', authorityEnd);
    if (at == std::string::npos || at < authorityBegin) {
        return;
    }
    m_userInfoWithAt = uriText.substr(authorityBegin, at + 1 - authorityBegin);
    const std::size_t colon = m_userInfoWithAt.find(':');
    if (colon == std::string::npos) {
        return;
    }
    const std::string password = m_userInfoWithAt.substr(colon + 1, m_userInfoWithAt.size() - colon - 2);
    for (const std::string& form : {password, _percentDecoded(password)}) {
        if (!form.empty() && std::find(m_passwords.begin(), m_passwords.end(), form) == m_passwords.end()) {
            m_passwords.push_back(form);
        }
    }
}

bool PasswordScrubber::holdsSecret(const std::string& message) const
{
    return std::any_of(m_passwords.begin(), m_passwords.end(),
                       [&](const std::string& password) { return message.find(password) != std::string::npos; });
}

std::string PasswordScrubber::scrub(std::string message) const
{
    if (!m_userInfoWithAt.empty()) {
        _replaceAll(message, m_userInfoWithAt, "");
    }
    for (const std::string& password : m_passwords) {
        _replaceAll(message, password, "***");
    }
    return message;
}
