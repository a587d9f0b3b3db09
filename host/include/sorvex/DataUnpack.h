// DataUnpack: expansion of packed 1-, 2-, 4- and 12-bit samples to one element each.
#pragma once

#include <cstdint>

namespace sorvex {

// Expands packed samples to one element each (raw values, first sample in the most
// significant bits): 1-, 2- and 4-bit samples to one byte, 12-bit samples to uint16_t.
// Plug-in code (compiled into the TIFF plug-in), not part of the host libraries.
class DataUnpack {
public:
    static void unpack1(const uint8_t* src, uint8_t* dst, uint64_t count, uint64_t offset);
    static void unpack2(const uint8_t* src, uint8_t* dst, uint64_t count, uint64_t offset);
    static void unpack4(const uint8_t* src, uint8_t* dst, uint64_t count, uint64_t offset);
    static void unpack12(const uint8_t* src, uint8_t* dst, uint64_t count, uint64_t offset);
};

} // namespace sorvex
