// printView: a view's frames, shape, type, calibration, origin and metadata printed as text.
#include "ViewPrinter.h"

#include <dravel/Error.h>
#include <dravel/Extensions.h>
#include <dravel/VariantDataValue.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace sorvex::tool {

namespace {

// A length limit on escaped output, checked before each character is added. A 200-character value
// prints its first 120 characters plus "...", while exactly 120 prints with no "...". An escape
// just before the limit can carry the text up to 123 characters.
constexpr std::size_t MAX_VALUE_LENGTH = 120;

// The result is the enumerator's own spelling. The final "?" covers any value outside the listed
// cases, which an enum can still hold through a cast.
const char* interpretationName(dravel::ImageInterpretation interpretation)
{
    using dravel::ImageInterpretation;
    switch (interpretation) {
    case ImageInterpretation::UNKNOWN: return "UNKNOWN";
    case ImageInterpretation::GRAYSCALE: return "GRAYSCALE";
    case ImageInterpretation::LABEL: return "LABEL";
    case ImageInterpretation::BINARY: return "BINARY";
    case ImageInterpretation::CIE_XYZ: return "CIE_XYZ";
    case ImageInterpretation::CIE_XYZ_CHROMATICITY: return "CIE_XYZ_CHROMATICITY";
    case ImageInterpretation::CIE_UVW: return "CIE_UVW";
    case ImageInterpretation::CIE_LUV: return "CIE_LUV";
    case ImageInterpretation::CIE_LAB: return "CIE_LAB";
    case ImageInterpretation::RGB: return "RGB";
    case ImageInterpretation::RGB_CHROMATICITY: return "RGB_CHROMATICITY";
    case ImageInterpretation::SRGB: return "SRGB";
    case ImageInterpretation::YUV: return "YUV";
    case ImageInterpretation::YCC: return "YCC";
    case ImageInterpretation::YIQ: return "YIQ";
    case ImageInterpretation::YDD: return "YDD";
    case ImageInterpretation::HSL: return "HSL";
    case ImageInterpretation::HSV: return "HSV";
    case ImageInterpretation::CMYK: return "CMYK";
    case ImageInterpretation::MULTISPECTRAL: return "MULTISPECTRAL";
    }
    return "?";
}

const char* dimensionName(dravel::ImageDimension kind)
{
    switch (kind) {
    case dravel::ImageDimension::COLUMN: return "COLUMN";
    case dravel::ImageDimension::ROW: return "ROW";
    case dravel::ImageDimension::SLICE: return "SLICE";
    case dravel::ImageDimension::CHANNEL: return "CHANNEL";
    case dravel::ImageDimension::SEQUENCE: return "SEQUENCE";
    }
    return "?";
}

const char* originName(dravel::ViewDataOrigin origin)
{
    // The table is indexed by the enumerator's numeric value, so its order must follow
    // dravel::ViewDataOrigin's. Values past its end print "?".
    static const char* const names[] = {"UNKNOWN", "CPU_MEMORY", "DRIVE", "GPU_MEMORY", "NETWORK", "GENERATED", "COMPOSITE"};
    const auto index = static_cast<std::size_t>(origin);
    return index < std::size(names) ? names[index] : "?";
}

// One line, printable, not too long.
std::string displayValue(const std::shared_ptr<dravel::VariantDataValue>& value)
{
    std::string text;
    try {
        text = dravel::VariantDataValueConverter::toString(value);
    } catch (const std::exception&) {
        // A value the converter cannot turn into text is summarized by element count and data type
        // instead.
        return fmt::format("<{} values of {}>", value->elementCount(), value->dataType().toString());
    }
    std::string shown;
    for (char c : text) {
        if (shown.size() >= MAX_VALUE_LENGTH) return shown + "...";
        const auto byte = static_cast<unsigned char>(c);
        // A newline becomes the two characters "\n" and other control bytes become "\xNN", keeping
        // each value on one output line. Bytes 0x80 and above pass through unchanged, so UTF-8
        // text is not turned into escapes.
        if (c == '\n') shown += "\\n";
        else if (byte < 0x20 || byte == 0x7F) shown += fmt::format("\\x{:02x}", byte);
        else shown += c;
    }
    return shown;
}

void printTree(std::ostream& out, const dravel::MetadataNode& node, int depth)
{
    // Output is depth-first, with two more spaces per level. A node with a value prints "key =
    // value" and one without prints its key alone. printImage starts at depth 2, so the root
    // itself sits four spaces in, under "  Metadata:".
    const std::string indent(static_cast<std::size_t>(depth) * 2, ' ');
    if (auto value = node.value()) out << indent << node.key() << " = " << displayValue(value) << "\n";
    else out << indent << node.key() << "\n";
    for (const auto& child : node) printTree(out, *child, depth + 1);
}

void printOrigin(std::ostream& out, dravel::View& view, const char* indent)
{
    // A view with no origin signals it by throwing dravel::Error. That is shown as "Origin: none"
    // with the reason instead of ending the command.
    try {
        auto origin = view.viewOrigin();
        out << indent << "Origin: " << originName(origin->dataOrigin()) << " (" << origin->displayName() << ")\n";
    } catch (const dravel::Error& error) {
        out << indent << "Origin: none (" << error.what() << ")\n";
    }
}

void printImage(std::ostream& out, dravel::ImageView& image)
{
    // All dimensions of the shape are joined with " x ".
    out << "  Shape: " << fmt::format("{}", fmt::join(image.shape(), " x ")) << "\n";
    out << "  Data type: " << image.dataType().toString() << "\n";
    // Interpretation, axes and calibration are printed only when the view has properties.
    if (auto properties = image.properties()) {
        const auto& info = properties->imageInfo();
        std::vector<std::string> axes;
        for (auto kind : info.axesInterpretation().dimensions()) axes.emplace_back(dimensionName(kind));
        out << "  Interpretation: " << interpretationName(info.interpretation()) << (info.hasAlpha() ? " with alpha" : "")
            << ", axes " << fmt::format("{}", fmt::join(axes, ", ")) << "\n";
        const auto& calibration = properties->calibration();
        out << "  Calibration: spacing " << fmt::format("{}", fmt::join(calibration.spacing(), " x ")) << ", origin "
            << fmt::format("{}", fmt::join(calibration.origin(), ", ")) << ", unit \"" << calibration.unit() << "\"\n";
    }
    printOrigin(out, image, "  ");
    try {
        // As with the origin, missing tiling is signalled by dravel::Error and only drops the
        // Tiles line; other exception types still propagate.
        auto tiling = image.tilingInfo();
        out << "  Tiles: " << fmt::format("{}", fmt::join(tiling->maxTileSize(), " x ")) << " (" << tiling->tileCount()
            << " tiles)\n";
    } catch (const dravel::Error&) {
        // Not tiled.
    }
    if (auto metadata = image.metadata()) {
        out << "  Metadata:\n";
        printTree(out, *metadata, 2);
    }
}

} // namespace

void printView(std::ostream& out, const std::shared_ptr<dravel::View>& view)
{
    // A plain image is printed as a single frame numbered 0. A multi-image view prints its own
    // origin once, unindented, then each frame's block with that frame's indented origin.
    if (auto image = dravel::ImageViewProvider::toImage(view)) {
        out << "Frames: 1\nFrame 0\n";
        printImage(out, *image);
        return;
    }
    auto multi = dravel::MultiImageViewProvider::toMultiImage(view);
    if (!multi) throw dravel::Error("the reader gave a view that is neither an image nor a multi-image view");
    // The frame count is read once, before the loop.
    const uint64_t frames = multi->frameCount();
    out << "Frames: " << frames << "\n";
    printOrigin(out, *multi, "");
    for (uint64_t i = 0; i < frames; ++i) {
        out << "Frame " << i << "\n";
        printImage(out, *multi->frame(i));
    }
}

} // namespace sorvex::tool
