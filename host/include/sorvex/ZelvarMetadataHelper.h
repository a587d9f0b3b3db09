// ZelvarMetadataHelper: Zelvar XML text parsed into one metadata tree.
#pragma once

#include <dravel/Export.h>
#include <dravel/MetadataNode.h>

#include <memory>
#include <string>

namespace sorvex {

class SORVEX_API ZelvarMetadataHelper {
public:
    // Zelvar XML text to one metadata tree: the root element becomes the root node, each element
    // a child node (text as its value), each attribute a child "@name". dravel::Error on malformed XML.
    static std::shared_ptr<dravel::MetadataNode> parseZelvarMetadataXML(const std::string& xml);
};

} // namespace sorvex
