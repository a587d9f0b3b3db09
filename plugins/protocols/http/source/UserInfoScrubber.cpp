// Removal of a URI's user-info from messages.
#include "UserInfoScrubber.h"

#include <dravel/Error.h>
#include <sorvex/Errors.h>

#include <algorithm>
#include <exception>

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

void _removeAll(std::string& text, const std::string& what)
{
    // From the start each time: a removal may join the text around it into another occurrence.
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what)) {
        text.erase(at, what.size());
    }
}

[[noreturn]] void _throwSameClass(const dravel::Error& error, const std::string& message)
{
    if (dynamic_cast<const dravel::InvalidArgument*>(&error) != nullptr) throw dravel::InvalidArgument(message);
    if (dynamic_cast<const sorvex::UnsupportedFormat*>(&error) != nullptr) throw sorvex::UnsupportedFormat(message.c_str());
    if (dynamic_cast<const sorvex::UnsupportedOperation*>(&error) != nullptr) throw sorvex::UnsupportedOperation(message.c_str());
    if (dynamic_cast<const sorvex::EncodingError*>(&error) != nullptr) throw sorvex::EncodingError(message.c_str());
    throw dravel::Error(message);
}

} // namespace

UserInfoScrubber::UserInfoScrubber(const std::string& uriText)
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
    const std::string userInfoWithAt = uriText.substr(authorityBegin, at + 1 - authorityBegin);
    // The longer form first, so that removing it cannot leave part of the other behind.
    for (const std::string& form : {userInfoWithAt, _percentDecoded(userInfoWithAt)}) {
        if (std::find(m_forms.begin(), m_forms.end(), form) == m_forms.end()) {
            m_forms.push_back(form);
        }
    }
    std::sort(m_forms.begin(), m_forms.end(), [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
}

bool UserInfoScrubber::holdsUserInfo(const std::string& message) const
{
    return std::any_of(m_forms.begin(), m_forms.end(), [&](const std::string& form) { return message.find(form) != std::string::npos; });
}

std::string UserInfoScrubber::scrub(std::string message) const
{
    for (const std::string& form : m_forms) {
        _removeAll(message, form);
    }
    return message;
}

void UserInfoScrubber::rethrowWithoutUserInfo() const
{
    try {
        throw;
    } catch (const dravel::Error& error) {
        if (!holdsUserInfo(error.what())) throw;
        _throwSameClass(error, scrub(error.what()));
    } catch (const std::exception& error) {
        if (!holdsUserInfo(error.what())) throw;
        throw dravel::Error(scrub(error.what()));
    }
}
