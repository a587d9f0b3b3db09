// The table of TIFF compression schemes shared by the reader and the writer.
#include "TiffCompression.h"

#include <tiffio.h>

#include <algorithm>
#include <array>

namespace {

// libtiff decodes all of these when it was built with their codec; the writer offers four.
constexpr std::array<TiffCompression::Scheme, 27> SCHEMES = {{
    {COMPRESSION_NONE, "none", true},
    {COMPRESSION_CCITTRLE, "ccittrle", false},
    {COMPRESSION_CCITTFAX3, "ccittfax3", false},
    {COMPRESSION_CCITTFAX4, "ccittfax4", false},
    {COMPRESSION_LZW, "lzw", true},
    {COMPRESSION_OJPEG, "ojpeg", false},
    {COMPRESSION_JPEG, "jpeg", true},
    {COMPRESSION_ADOBE_DEFLATE, "adobe_deflate", false},
    {COMPRESSION_T85, "t85", false},
    {COMPRESSION_T43, "t43", false},
    {COMPRESSION_NEXT, "next", false},
    {COMPRESSION_CCITTRLEW, "ccittrlew", false},
    {COMPRESSION_PACKBITS, "packbits", true},
    {COMPRESSION_THUNDERSCAN, "thunderscan", false},
    {COMPRESSION_IT8CTPAD, "it8ctpad", false},
    {COMPRESSION_IT8LW, "it8lw", false},
    {COMPRESSION_IT8MP, "it8mp", false},
    {COMPRESSION_IT8BL, "it8bl", false},
    {COMPRESSION_PIXARFILM, "pixarfilm", false},
    {COMPRESSION_PIXARLOG, "pixarlog", false},
    {COMPRESSION_DEFLATE, "deflate", false},
    {COMPRESSION_DCS, "dcs", false},
    {COMPRESSION_JBIG, "jbig", false},
    {COMPRESSION_SGILOG, "sgilog", false},
    {COMPRESSION_SGILOG24, "sgilog24", false},
    {COMPRESSION_JP2000, "jp2000", false},
    {COMPRESSION_LZMA, "lzma", false},
}};

} // namespace

// Returns the whole table in declaration order: 27 entries, with the four writable ones marked.
std::span<const TiffCompression::Scheme> TiffCompression::schemes()
{
    return SCHEMES;
}

bool TiffCompression::isReadable(uint32_t code)
{
    // This only checks membership in the table. For example, COMPRESSION_LZMA counts as readable
    // here whether or not libtiff has that codec.
    return std::any_of(SCHEMES.begin(), SCHEMES.end(), [code](const Scheme& scheme) { return scheme.code == code; });
}

// The name must match exactly and case-sensitively, and the scheme must be writable. Only "none",
// "lzw", "jpeg" and "packbits" succeed, so "deflate" yields nothing even though it is listed.
std::optional<uint16_t> TiffCompression::writtenCode(const std::string& name)
{
    for (const Scheme& scheme : SCHEMES)
        if (scheme.written && scheme.name == name)
            return scheme.code;
    return std::nullopt;
}
