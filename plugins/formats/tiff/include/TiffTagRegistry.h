// TiffTagRegistry: the table of named TIFF, EXIF and private tags, and the tag extender.
#pragma once

#include "TiffTag.h"

#include <tiffio.h>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

// The table of named TIFF, EXIF and private tags, looked up by name or by code.
// Building it installs a tag extender that makes the private tags known to every TIFF opened
// afterwards; the extender that was in force before is chained and put back at unload.
class TiffTagRegistry {
public:
    static const TiffTagRegistry& instance();

    bool has(const std::string& name) const;
    bool has(uint32_t code) const;
    // std::out_of_range for a name or code the table lacks.
    const TiffTag& tag(const std::string& name) const;
    const TiffTag& tag(uint32_t code) const;

    // libtiff tag extender: runs the previous extender, then registers the private tags.
    static void tagExtender(TIFF* tif);

    TiffTagRegistry(const TiffTagRegistry&) = delete;
    TiffTagRegistry& operator=(const TiffTagRegistry&) = delete;

private:
    TiffTagRegistry();
    ~TiffTagRegistry();

    std::unordered_map<std::string, TiffTag> m_nameToTag;
    std::unordered_map<uint32_t, TiffTag> m_codeToTag;

    static const std::vector<TiffTag> s_tags;
    static const std::vector<TIFFFieldInfo> s_custom;
    static TIFFExtendProc s_previousExtender;
    static const TiffTagRegistry s_instance;
};
