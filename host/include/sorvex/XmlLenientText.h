// Vendor XML taken as it is written: the encoding to assume, and entity references kept as text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace sorvex::detail {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing beyond U+10FFFF.
inline bool isUtf8(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        std::uint32_t code = 0;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            code = lead & 0x1Fu;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            code = lead & 0x0Fu;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            code = lead & 0x07u;
        } else {
            return false;
        }
        if (text.size() - i < length)
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0u) != 0x80u)
                return false;
            code = code << 6 | (next & 0x3Fu);
        }
        if ((length == 3 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) ||
            (length == 4 && (code < 0x10000 || code > 0x10FFFF)))
            return false;
        i += length;
    }
    return true;
}

// A byte order mark, the first bytes of UTF-16 text, or an encoding in the XML declaration.
inline bool declaresEncoding(std::string_view text)
{
    using namespace std::string_view_literals;
    if (text.starts_with("\xEF\xBB\xBF"sv) || text.starts_with("\xFE\xFF"sv) || text.starts_with("\xFF\xFE"sv) ||
        text.starts_with("<\0?\0"sv) || text.starts_with("\0<\0?"sv))
        return true;
    if (!text.starts_with("<?xml"sv))
        return false;
    return text.substr(0, text.find("?>"sv)).find("encoding"sv) != std::string_view::npos;
}

// The encoding the parser is told to assume: ISO-8859-1 for a text that names none and is not
// UTF-8 (what acquisition programs write without saying so), else none, so that the parser's
// own detection and the declaration decide.
inline const char* assumedEncoding(std::string_view text)
{
    return declaresEncoding(text) || isUtf8(text) ? nullptr : "ISO-8859-1";
}

inline bool isNameStart(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || c >= 0x80;
}

inline bool isNameChar(unsigned char c)
{
    return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// True when `at` starts "&name;" for a name other than the five predefined entities: with entity
// declarations refused, such a name is never declared.
inline bool isUndeclaredReference(std::string_view text, std::size_t at)
{
    std::size_t end = at + 1;
    if (end >= text.size() || !isNameStart(static_cast<unsigned char>(text[end])))
        return false;
    while (end < text.size() && isNameChar(static_cast<unsigned char>(text[end])))
        ++end;
    if (end >= text.size() || text[end] != ';')
        return false;
    const auto name = text.substr(at + 1, end - at - 1);
    return name != "lt" && name != "gt" && name != "amp" && name != "apos" && name != "quot";
}

// Index just past the first `terminator` at or after `from`, or the end of the text.
inline std::size_t skipPast(std::string_view text, std::size_t from, std::string_view terminator)
{
    const auto found = text.find(terminator, from);
    return found == std::string_view::npos ? text.size() : found + terminator.size();
}

// Index just past a markup declaration ("<!DOCTYPE ..." with its internal subset) starting at `at`.
inline std::size_t skipDeclaration(std::string_view text, std::size_t at)
{
    std::size_t depth = 0;
    char quote = 0;
    for (std::size_t i = at + 2; i < text.size(); ++i) {
        const char c = text[i];
        if (quote) {
            if (c == quote)
                quote = 0;
        } else if (depth > 0 && text.substr(i).starts_with("<!--")) {
            i = skipPast(text, i + 4, "-->") - 1;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '[') {
            ++depth;
        } else if (c == ']') {
            if (depth > 0)
                --depth;
        } else if (c == '>' && depth == 0) {
            return i + 1;
        }
    }
    return text.size();
}

// Hands `text` to sink(const char* data, std::size_t size) -> bool in order, with the '&' of every
// reference to an undeclared entity (in content and in attribute values) written as "&amp;", so
// that the parser keeps "&nbsp;" as those six characters instead of refusing the document. Nothing
// is expanded. Comments, CDATA sections, processing instructions and declarations pass unchanged.
// False as soon as the sink answers false.
template <typename Sink>
bool escapeUndeclaredEntities(std::string_view text, Sink&& sink)
{
    std::size_t sent = 0;
    const auto escapeAt = [&](std::size_t at) {
        if (!isUndeclaredReference(text, at))
            return true;
        if (!sink(text.data() + sent, at + 1 - sent))
            return false;
        sent = at + 1;
        return static_cast<bool>(sink("amp;", 4));
    };
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '&') {
            if (!escapeAt(i))
                return false;
            ++i;
            continue;
        }
        if (c != '<') {
            ++i;
            continue;
        }
        const auto rest = text.substr(i);
        if (rest.starts_with("<!--")) {
            i = skipPast(text, i + 4, "-->");
        } else if (rest.starts_with("<![CDATA[")) {
            i = skipPast(text, i + 9, "]]>");
        } else if (rest.starts_with("<?")) {
            i = skipPast(text, i + 2, "?>");
        } else if (rest.starts_with("<!")) {
            i = skipDeclaration(text, i);
        } else {
            // A tag: references count only inside its quoted attribute values.
            char quote = 0;
            for (++i; i < text.size(); ++i) {
                const char t = text[i];
                if (quote) {
                    if (t == quote)
                        quote = 0;
                    else if (t == '&' && !escapeAt(i))
                        return false;
                } else if (t == '"' || t == '\'') {
                    quote = t;
                } else if (t == '>') {
                    ++i;
                    break;
                }
            }
        }
    }
    return sink(text.data() + sent, text.size() - sent);
}

} // namespace sorvex::detail
