#pragma once

// The TIFF compression schemes the plug-in knows: their codes, names, and which of them it reads
// and writes. Reader and writer both answer from this one table.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

class TiffCompression {
public:
    struct Scheme {
        uint16_t code;
        std::string_view name; // the writer's option value for the schemes it writes
        bool written;
    };

    // Every scheme the reader accepts, in code order.
    static std::span<const Scheme> schemes();
    static bool isReadable(uint32_t code);
    // The code of the scheme the writer offers under `name` (exact, case-sensitive).
    static std::optional<uint16_t> writtenCode(const std::string& name);
};
