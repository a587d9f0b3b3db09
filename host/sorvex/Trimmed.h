#pragma once

// Private to libsorvex.

#include <string_view>

namespace sorvex::detail {

// The text without leading and trailing blanks (space, tab, CR, LF).
inline std::string_view trimmed(std::string_view text)
{
    const char* blanks = " \t\r\n";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

} // namespace sorvex::detail
