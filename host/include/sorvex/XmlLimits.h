#pragma once

#include <dravel/Error.h>

#include <cstddef>
#include <string>

namespace sorvex {

// Refuses XML that would make a recursive parser (or the tree built from it) too deep or too
// large, before parsing. Scans the characters once, without recursion; comments, CDATA,
// processing instructions, declarations and quoted attribute values do not count as nesting.
inline void checkXmlLimits(const std::string& text, std::size_t maxDepth = 256, std::size_t maxBytes = 64 << 20)
{
    if (text.size() > maxBytes)
        throw dravel::Error("XML text of " + std::to_string(text.size()) + " bytes exceeds the limit of " +
                            std::to_string(maxBytes) + " bytes");
    auto skipPast = [&](std::size_t from, const char* terminator) {
        const std::size_t found = text.find(terminator, from);
        return found == std::string::npos ? text.size() : found + std::char_traits<char>::length(terminator);
    };
    std::size_t depth = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '<') {
            ++i;
            continue;
        }
        if (text.compare(i, 4, "<!--") == 0) {
            i = skipPast(i + 4, "-->");
        } else if (text.compare(i, 9, "<![CDATA[") == 0) {
            i = skipPast(i + 9, "]]>");
        } else if (text.compare(i, 2, "<?") == 0) {
            i = skipPast(i + 2, "?>");
        } else if (text.compare(i, 2, "<!") == 0) {
            // Declarations such as DOCTYPE: skip to the '>' outside any internal subset.
            std::size_t brackets = 0;
            for (i += 2; i < text.size(); ++i) {
                if (text[i] == '[') ++brackets;
                else if (text[i] == ']' && brackets > 0) --brackets;
                else if (text[i] == '>' && brackets == 0) break;
            }
            ++i;
        } else if (text.compare(i, 2, "</") == 0) {
            if (depth > 0) --depth;
            i = skipPast(i + 2, ">");
        } else {
            // Start tag: find its end outside quoted attribute values.
            char quote = 0;
            std::size_t j = i + 1;
            for (; j < text.size(); ++j) {
                const char c = text[j];
                if (quote != 0) {
                    if (c == quote) quote = 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '>') {
                    break;
                }
            }
            if (depth + 1 > maxDepth)
                throw dravel::Error("XML nesting exceeds the limit of " + std::to_string(maxDepth) + " levels");
            const bool selfClosing = j < text.size() && j > i + 1 && text[j - 1] == '/';
            if (!selfClosing) ++depth;
            i = j + 1;
        }
    }
}

} // namespace sorvex
