// Fuzz target: TIFF bytes opened by the TIFF extractor over an in-memory stream, then read
// (shape, properties, metadata, tiles, the whole frame when small, a region otherwise).
// A refusal must be a dravel::Error (or an XML parser error); anything else ends the run as a
// finding.

#include "FuzzTiff.h"
#include "FuzzViews.h"

#include <dravel/Factories.h>

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    sorvex_fuzz::readRefusalsAccepted([&] {
        auto stream = dravel::StreamAccessFactory::fromBytes(std::vector<uint8_t>(data, data + size));
        sorvex_fuzz::exerciseView(sorvex_fuzz::tiffExtractor().open(stream, "TIFF", {}));
    });
    return 0;
}
