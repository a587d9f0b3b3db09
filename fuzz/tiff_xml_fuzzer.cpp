// Fuzz target: XML placed in a small valid TIFF, once as the ImageDescription (the OME-TIFF
// test and reader) and once in tag 34683 (the Zelvar and Ostrik readers, with the Zelvar
// metadata expanded). The input is the XML itself, or a TIFF file whose ImageDescription (else
// tag 34683) gives it, so that TIFF files serve as seeds as they are.
// A refusal must be a dravel::Error (or an XML parser error); anything else ends the run as a
// finding.

#include "FuzzTiff.h"
#include "FuzzViews.h"

#include <dravel/Factories.h>
#include <sorvex/OptionMap.h>

#include <tiffio.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace {

std::optional<std::string> xmlOf(const uint8_t* data, std::size_t size)
{
    if (!sorvex_fuzz::isTiff(data, size))
        return std::string(reinterpret_cast<const char*>(data), size);
    if (auto description = sorvex_fuzz::tiffText(data, size, TIFFTAG_IMAGEDESCRIPTION))
        return description;
    return sorvex_fuzz::tiffText(data, size, sorvex_fuzz::ZELVAR_XML_TAG);
}

void openAndRead(const sorvex_fuzz::SmallTiff& content, const sorvex::OptionMap& options)
{
    sorvex_fuzz::readRefusalsAccepted([&] {
        auto stream = dravel::StreamAccessFactory::fromBytes(sorvex_fuzz::writeSmallTiff(content));
        sorvex_fuzz::exerciseView(sorvex_fuzz::tiffExtractor().open(stream, "TIFF", options));
    });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    const auto xml = xmlOf(data, size);
    // libtiff stores C strings: the text ends at its first NUL.
    if (!xml || xml->empty() || xml->front() == '\0')
        return 0;
    sorvex_fuzz::SmallTiff described;
    described.description = xml->c_str();
    described.directories = 2;
    openAndRead(described, {});

    sorvex_fuzz::SmallTiff calibrated;
    calibrated.zelvarXml = xml->c_str();
    calibrated.directories = 1;
    sorvex::OptionMap expand;
    expand.setBool("expand_zelvar", true);
    openAndRead(calibrated, expand);
    return 0;
}
