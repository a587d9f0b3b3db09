// Opening of a command's input, by file path or by URI through a protocol plug-in.
#include "Commands.h"
#include "FileUri.h"

#include <dravel/Error.h>
#include <dravel/Uri.h>

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace sorvex::tool {

bool isFileUri(const std::string& text)
{
    return FileUri::hasFileScheme(text);
}

bool isUri(const std::string& text)
{
    // File URIs are tested first so they are never classed as other URIs; openInput then sends
    // them to their own branch.
    if (isFileUri(text)) return false;
    // scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ), then "://".
    const auto colon = text.find("://");
    if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(text[0]))) return false;
    return std::all_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(colon), [](unsigned char c) {
        return std::isalnum(c) || c == '+' || c == '-' || c == '.';
    });
}

// The three input kinds are tried in a fixed order: file URI, other URI, then local path. Each
// branch picks the reader from the name's extension unless a format is given, and records the
// reader's name and version next to the chosen format for display.
OpenedInput openInput(const PluginSet& plugins, const std::string& input, const std::string& format)
{
    OpenedInput opened;
    // The same empty option map goes to both the protocol and the extractor.
    const OptionMap options;
    if (isFileUri(input)) {
        // Resolved first for its extension; the plug-in resolves it the same way. The text
        // holds no user-info: the rule refuses it.
        const std::string path = FileUri::toPath(input);
        opened.displayName = input;
        auto* protocol = plugins.protocolFor("file");
        const FormatChoice choice = plugins.readerFor(path, format);
        auto storage = protocol->openReader(input, options);
        opened.view = choice.extractor->open(storage, choice.format, options);
        opened.readerName = choice.extractor->name() + " " + choice.extractor->version().toString();
        opened.format = choice.format;
        return opened;
    }
    if (isUri(input)) {
        const dravel::Uri uri(input);
        // The display name uses the URI's redacted form rather than the raw text.
        opened.displayName = uri.redacted();
        auto* protocol = plugins.protocolFor(uri.scheme());
        // The extension is taken from the URI's path component rather than from the whole text.
        const FormatChoice choice = plugins.readerFor(uri.path(), format);
        // The protocol plug-in receives the full original text, not the parsed parts.
        auto storage = protocol->openReader(input, options);
        opened.view = choice.extractor->open(storage, choice.format, options);
        opened.readerName = choice.extractor->name() + " " + choice.extractor->version().toString();
        opened.format = choice.format;
        return opened;
    }

    opened.displayName = input;
    std::error_code error;
    // With the error_code form, a failed stat yields a status rather than an exception. For such a
    // status exists() is false, so any stat failure is reported as "no such file".
    const auto status = std::filesystem::status(input, error);
    if (!std::filesystem::exists(status)) throw dravel::Error(fmt::format("cannot read '{}': no such file", input));
    if (std::filesystem::is_directory(status)) throw dravel::Error(fmt::format("cannot read '{}': it is a directory", input));
    const FormatChoice choice = plugins.readerFor(input, format);
    // Local paths go to the extractor by name, with no protocol plug-in in between.
    opened.view = choice.extractor->open(input, choice.format, options);
    opened.readerName = choice.extractor->name() + " " + choice.extractor->version().toString();
    opened.format = choice.format;
    return opened;
}

} // namespace sorvex::tool
