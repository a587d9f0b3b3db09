// The sorvex commands (info, convert) and the input opening they share.
#pragma once

#include "CommandLine.h"
#include "PluginSet.h"

#include <dravel/View.h>

#include <memory>
#include <string>

namespace sorvex::tool {

// An input opened by an extractor plug-in.
struct OpenedInput {
    std::shared_ptr<dravel::View> view;
    std::string displayName; // the path, or the URI without user-info
    std::string readerName;
    std::string format;
};

// True for text beginning with "file:" (any case): a "file" URI, read and written as the file
// plug-in resolves it, never a path.
bool isFileUri(const std::string& text);

// True for "scheme://..." texts of another scheme, which go through a protocol plug-in.
bool isUri(const std::string& text);

OpenedInput openInput(const PluginSet& plugins, const std::string& input, const std::string& format);

int runInfo(const PluginSet& plugins, const CommandLine& line);
int runConvert(const PluginSet& plugins, const CommandLine& line);

} // namespace sorvex::tool
