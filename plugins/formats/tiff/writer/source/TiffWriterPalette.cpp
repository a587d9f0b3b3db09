// TiffWriter: palettes of label frames, from an attached look-up table or the default label colours.
#include "TiffWriter.h"

#include "PluginLogger.h"

#include <dravel/Error.h>
#include <dravel/Extensions.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace {

// Entries of a ColorMap: the colours of 8-bit samples.
constexpr std::size_t COLOR_MAP_SIZE = 256;

// Any dravel::Error from the extension lookup becomes null, so the callers treat a failed lookup
// the same as a frame with no table attached.
std::shared_ptr<dravel::LutExtension> getLutFromImage(const std::shared_ptr<dravel::ImageView>& frame)
{
    try {
        return frame->extension<dravel::LutExtension>();
    } catch (const dravel::Error&) {
        return nullptr;
    }
}

// Colour 0 is black; colours 1 to 8 repeat over the entries 1 to 255.
void useDefaultColorMap(std::vector<uint16_t>& colorMapR, std::vector<uint16_t>& colorMapG,
                        std::vector<uint16_t>& colorMapB)
{
    static constexpr std::array<std::array<float, 3>, 9> BASE_COLORS = {{
        {0.0f, 0.0f, 0.0f},
        {0.0f, 0.5f, 1.0f},
        {0.0f, 0.0f, 1.0f},
        {1.0f, 0.0f, 0.0f},
        {0.0f, 1.0f, 0.0f},
        {1.0f, 1.0f, 0.0f},
        {0.0f, 1.0f, 1.0f},
        {1.0f, 0.5f, 0.0f},
        {1.0f, 0.0f, 1.0f},
    }};
    colorMapR.resize(COLOR_MAP_SIZE);
    colorMapG.resize(COLOR_MAP_SIZE);
    colorMapB.resize(COLOR_MAP_SIZE);
    for (std::size_t j = 0; j < COLOR_MAP_SIZE; ++j) {
        // Entry 0 stays black, and entries 1 to 255 cycle through colours 1 to 8. For example, j =
        // 9 gives (8 % 8) + 1 = 1, and j = 255 gives (254 % 8) + 1 = 7.
        const auto& color = BASE_COLORS[j == 0 ? 0 : (j - 1) % 8 + 1];
        // Each float channel is scaled to 16 bits and truncated, so 1.0 gives 65535 and 0.5 gives
        // 32767.
        colorMapR[j] = static_cast<uint16_t>(static_cast<int>(color[0] * 65535.0f));
        colorMapG[j] = static_cast<uint16_t>(static_cast<int>(color[1] * 65535.0f));
        colorMapB[j] = static_cast<uint16_t>(static_cast<int>(color[2] * 65535.0f));
    }
}

// One table component as 16 bits. Components are read by their own size, wherever they lie.
uint16_t adaptValueToUint16(const uint8_t* ptrData, dravel::DataType componentType)
{
    // Each width is mapped onto the full 16-bit range. An 8-bit value is multiplied by 257 (0xFF
    // becomes 0xFFFF), and wider values keep their top 16 bits (0xFFFFFFFF becomes 0xFFFF). The
    // default branch reads 8 bytes; through convertLutToColorMap it is reached only for 64-bit
    // components, because _isColorTable admits only 8, 16, 32 and 64 bits.
    switch (componentType.bitDepth()) {
    case 8:
        return static_cast<uint16_t>(ptrData[0] * 257);
    case 16: {
        uint16_t value = 0;
        std::memcpy(&value, ptrData, sizeof(value));
        return value;
    }
    case 32: {
        uint32_t value = 0;
        std::memcpy(&value, ptrData, sizeof(value));
        return static_cast<uint16_t>(value >> 16);
    }
    default: {
        uint64_t value = 0;
        std::memcpy(&value, ptrData, sizeof(value));
        return static_cast<uint16_t>(value >> 48);
    }
    }
}

// Whether the table's entries are (red, green, blue) of an unsigned type that the conversion
// reads; wider than `maxBits` components are not taken.
bool _isColorTable(const dravel::LookUpTable& lut, int maxBits)
{
    // The component type comes from the entry type, so a Vec3u16 table gives UINT16 with a
    // bitDepth of 16.
    const dravel::DataType component = dravel::DataType::extractScalarType(lut.dtype());
    const int bits = component.bitDepth();
    return lut.dtype().elementCount() == 3 && component.primitiveType() == dravel::PrimitiveTypeId::UNSIGNED_INTEGER &&
           (bits == 8 || bits == 16 || bits == 32 || bits == 64) && bits <= maxBits;
}

void convertLutToColorMap(const dravel::LookUpTable& inputLut, std::vector<uint16_t>& colorMapR,
                          std::vector<uint16_t>& colorMapG, std::vector<uint16_t>& colorMapB)
{
    const dravel::DataType dt = inputLut.dtype();
    // A table with fewer than 256 entries leaves the remaining entries at 0 (black), because of
    // the assign calls below. Entries past 256 are dropped.
    const std::size_t colorCount = inputLut.count();
    const std::size_t usedCount = std::min(colorCount, COLOR_MAP_SIZE);
    if (colorCount > COLOR_MAP_SIZE)
        PLUGIN_LOG_WARN("LUT contains {0} colors, but only the first {1} will be used", colorCount, COLOR_MAP_SIZE);
    const dravel::DataType componentType = dravel::DataType::extractScalarType(dt);
    colorMapR.assign(COLOR_MAP_SIZE, 0);
    colorMapG.assign(COLOR_MAP_SIZE, 0);
    colorMapB.assign(COLOR_MAP_SIZE, 0);
    // Only 32- and 64-bit components lose their low bits here. 8-bit values widen exactly.
    if (componentType != dravel::DataTypeId::UINT8 && componentType != dravel::DataTypeId::UINT16)
        PLUGIN_LOG_WARN("LUT values ({}) are remapped to VEC3_UINT16 which will cause a loss of data", dt.toString());
    const auto* entries = static_cast<const uint8_t*>(inputLut.buffer());
    const std::size_t entrySize = static_cast<std::size_t>(dt.byteCount());
    const std::size_t componentSize = static_cast<std::size_t>(componentType.byteCount());
    for (std::size_t i = 0; i < usedCount; ++i) {
        // Entries are entrySize bytes apart and their components are packed in red, green, blue
        // order. In a Vec3u16 entry of 6 bytes, for example, green starts at byte 2 and blue at
        // byte 4.
        const uint8_t* entry = entries + i * entrySize;
        colorMapR[i] = adaptValueToUint16(entry, componentType);
        colorMapG[i] = adaptValueToUint16(entry + componentSize, componentType);
        colorMapB[i] = adaptValueToUint16(entry + 2 * componentSize, componentType);
    }
}

} // namespace

// Returning nullopt makes writeFrame write the frame with PHOTOMETRIC_MINISBLACK and no ColorMap.
std::optional<TiffWriter::ColorMap> TiffWriter::labelColorMap(const std::shared_ptr<dravel::ImageView>& frame) const
{
    // Under this policy no table is ever used, and the UINT8 check below is never reached.
    if (m_lutPolicy == LUT_POLICY_IGNORE_LUT) {
        PLUGIN_LOG_WARN("no palette found for label image, using grayscale interpretation");
        return std::nullopt;
    }
    const std::shared_ptr<dravel::LutExtension> lut = getLutFromImage(frame);
    if (!lut && m_lutPolicy == LUT_POLICY_ATTACHED_LUT) {
        PLUGIN_LOG_WARN("no palette found for label image, using grayscale interpretation");
        return std::nullopt;
    }
    // Palette indices are the 8-bit samples themselves, so the 256 entries cover every possible
    // value. The check runs only once a palette may actually be produced.
    if (frame->dataType() != dravel::DataTypeId::UINT8)
        throw dravel::Error("label images must have datatype UINT8");

    ColorMap colorMap;
    // With this policy the attached table must be usable: components of up to 64 bits are
    // accepted, and a table of any other kind gives grayscale instead of the default colours.
    if (m_lutPolicy == LUT_POLICY_ATTACHED_LUT) {
        const dravel::LookUpTable& table = lut->lut();
        if (!_isColorTable(table, 64)) {
            PLUGIN_LOG_WARN("palette found for label image has not a type ({}) supported by TIFF (Vec3u16), using "
                            "grayscale interpretation",
                            table.dtype().toString());
            return std::nullopt;
        }
        convertLutToColorMap(table, colorMap.red, colorMap.green, colorMap.blue);
        return colorMap;
    }

    // LUT_POLICY_LABEL_8_LUT: the attached table when it is a colour table, else the label colours.
    if (lut) {
        PLUGIN_LOG_INFO("using attached LUT for label image");
        const dravel::LookUpTable& table = lut->lut();
        // Here only components of up to 32 bits are taken. A 64-bit or non-colour table falls back
        // to the default label colours rather than to grayscale.
        if (_isColorTable(table, 32)) {
            convertLutToColorMap(table, colorMap.red, colorMap.green, colorMap.blue);
            return colorMap;
        }
        PLUGIN_LOG_WARN("palette found for label image has not a type ({}) supported by TIFF (Vec3u16), using "
                        "default label colors",
                        table.dtype().toString());
    }
    // This is reached when no table is attached, or when the attached table was refused just
    // above.
    useDefaultColorMap(colorMap.red, colorMap.green, colorMap.blue);
    return colorMap;
}
