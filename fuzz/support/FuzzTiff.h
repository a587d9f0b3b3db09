#pragma once

// TIFF for the fuzz targets: the XML text that a TIFF input carries, small valid TIFF files
// that carry the fuzzed XML, and the TIFF plug-in's extractor.

#include <sorvex/Plugin.h>

#include <cstddef>
#include <functional>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sorvex_fuzz {

// The private tag that holds Zelvar and Ostrik calibration XML.
constexpr uint32_t ZELVAR_XML_TAG = 34683;

// True when the bytes begin with a classic or BigTIFF header.
bool isTiff(const uint8_t* data, std::size_t size);

// The text of tag `tag` (an ASCII tag such as the ImageDescription) in the first directory of
// the TIFF `data`; empty when the file or the tag cannot be read.
std::optional<std::string> tiffText(const uint8_t* data, std::size_t size, uint32_t tag);

// A small valid file: `directories` 8-bit grey directories of 4 x 3 pixels, the first of which
// carries the given texts (an empty text is left out).
struct SmallTiff {
    std::string description;
    std::string zelvarXml;
    uint16_t directories = 1;
};

std::vector<uint8_t> writeSmallTiff(const SmallTiff& content);

// Runs `read`, where a refusal is a correct outcome: a dravel::Error, or an error of the XML
// parser or of its property tree, which the TIFF readers let leave as it is. Any other
// exception leaves (a finding).
void readRefusalsAccepted(const std::function<void()>& read);

// The TIFF plug-in's extractor (linked into the target), its log set up once and silenced.
sorvex::ExtractorPlugin& tiffExtractor();

} // namespace sorvex_fuzz
