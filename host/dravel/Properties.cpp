// Image properties: axis-kind sets, data info, spatial calibration and their defaults for a type.
#include <dravel/Properties.h>

#include <dravel/Error.h>

namespace dravel {

namespace {

// Turns a dimension kind into its bit in the kind mask. Values outside 0 to
// IMAGE_DIMENSION_COUNT-1 throw InvalidArgument before any shift happens.
uint32_t bitOf(ImageDimension kind)
{
    const auto position = static_cast<int32_t>(kind);
    if (position < 0 || position >= static_cast<int32_t>(IMAGE_DIMENSION_COUNT))
        throw InvalidArgument("Unknown image dimension " + std::to_string(position));
    return 1u << position;
}

} // namespace

ImageType::ImageType() : m_kinds(0) {}

ImageType::ImageType(ImageTypeId id) : m_kinds(0)
{
    // Only IMAGE sets bits, column and row; any other id gives an empty set.
    if (id == ImageTypeId::IMAGE) m_kinds = bitOf(ImageDimension::COLUMN) | bitOf(ImageDimension::ROW);
}

ImageType& ImageType::add(ImageDimension kind)
{
    // Returns *this so that calls chain. Adding a kind that is already present changes nothing.
    m_kinds |= bitOf(kind);
    return *this;
}

ImageType& ImageType::remove(ImageDimension kind)
{
    m_kinds &= ~bitOf(kind);
    return *this;
}

// Unlike add and remove, an out-of-range kind answers false here instead of throwing.
bool ImageType::has(ImageDimension kind) const
{
    const auto position = static_cast<int32_t>(kind);
    return position >= 0 && position < static_cast<int32_t>(IMAGE_DIMENSION_COUNT) && (m_kinds & (1u << position)) != 0;
}

std::vector<ImageDimension> ImageType::dimensions() const
{
    std::vector<ImageDimension> kinds;
    // Bits are scanned upward, so kinds come out in enum order whatever order they were added in.
    for (std::size_t position = 0; position < IMAGE_DIMENSION_COUNT; ++position)
        if (m_kinds & (1u << position)) kinds.push_back(static_cast<ImageDimension>(position));
    return kinds;
}

std::size_t ImageType::dimensionCount() const { return static_cast<std::size_t>(__builtin_popcount(m_kinds)); }

// The position is the number of set bits below the kind's bit. With bits 0, 2 and 5 set, kind 5 is
// at position 2. It is -1 when the kind is absent.
int ImageType::position(ImageDimension kind) const
{
    if (!has(kind)) return -1;
    const uint32_t below = m_kinds & (bitOf(kind) - 1);
    return __builtin_popcount(below);
}

// Bit depth and value range come from the data type, and the axes default to column and row.
ImageInfoProperty::ImageInfoProperty(const DataType& type)
    : m_type(type), m_bitDepth(type.bitDepth()), m_valueRange(DataType::standardRange(type)),
      m_axes(ImageTypeId::IMAGE)
{
}

// The identity calibration: origin at zero, unit spacing and an identity 3x3 direction matrix.
SpatialCalibrationProperty::SpatialCalibrationProperty()
    : m_origin{0.0, 0.0, 0.0}, m_spacing{1.0, 1.0, 1.0}, m_directions{1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0}
{
}

ImageProperties::ImageProperties(const SpatialCalibrationProperty& calibration, const ImageInfoProperty& imageInfo)
    : m_calibration(calibration), m_imageInfo(imageInfo)
{
}

std::shared_ptr<ImageProperties> ImageProperties::fromProperties(const SpatialCalibrationProperty& calibration,
                                                                 const ImageInfoProperty& imageInfo)
{
    return std::make_shared<ImageProperties>(calibration, imageInfo);
}

std::shared_ptr<ImageProperties> ImageProperties::fromProperties(const std::shared_ptr<const ImageProperties>& properties,
                                                                 const SpatialCalibrationProperty& calibration)
{
    // A null source throws rather than falling back to default image information.
    if (!properties) throw InvalidArgument("No properties to take the image information from");
    return std::make_shared<ImageProperties>(calibration, properties->imageInfo());
}

std::shared_ptr<ImageProperties> ImageProperties::fromDataType(const DataType& type)
{
    return std::make_shared<ImageProperties>(SpatialCalibrationProperty(), ImageInfoProperty(type));
}

std::shared_ptr<ImageProperties> ImageProperties::clone() const { return std::make_shared<ImageProperties>(*this); }

} // namespace dravel
