// Image properties: axis kinds (ImageType), data info, spatial calibration and their ImageProperties bundle.
#pragma once

#include <dravel/DataType.h>
#include <dravel/Enums.h>
#include <dravel/Export.h>
#include <dravel/Vector.h>

#include <array>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace dravel {

enum class ImageTypeId : int32_t {
    IMAGE = 0, // the two image axes, COLUMN and ROW
};

// The set of axis kinds of an image.
class DRAVEL_API ImageType {
public:
    ImageType();
    ImageType(ImageTypeId id); // implicit: setAxesInterpretation(ImageTypeId::IMAGE)
    ImageType& add(ImageDimension kind);
    ImageType& remove(ImageDimension kind);
    bool has(ImageDimension kind) const;
    // The kinds present, in the order COLUMN, ROW, SLICE, CHANNEL, SEQUENCE.
    std::vector<ImageDimension> dimensions() const;
    std::size_t dimensionCount() const;
    // Position of `kind` among the kinds present, or -1.
    int position(ImageDimension kind) const;
    bool operator==(const ImageType& other) const { return m_kinds == other.m_kinds; }
    bool operator!=(const ImageType& other) const { return m_kinds != other.m_kinds; }

private:
    uint32_t m_kinds;
};

class DRAVEL_API ImageInfoProperty {
public:
    explicit ImageInfoProperty(const DataType& type);

    const DataType& dataType() const { return m_type; }
    uint8_t bitDepth() const { return m_bitDepth; }
    void setBitDepth(uint8_t bitDepth) { m_bitDepth = bitDepth; }
    const std::pair<double, double>& valueRange() const { return m_valueRange; }
    void setValueRange(const std::pair<double, double>& range) { m_valueRange = range; }
    ImageInterpretation interpretation() const { return m_interpretation; }
    void setInterpretation(ImageInterpretation interpretation) { m_interpretation = interpretation; }
    bool hasAlpha() const { return m_alpha; }
    void setAlpha(bool alpha) { m_alpha = alpha; }
    const ImageType& axesInterpretation() const { return m_axes; }
    void setAxesInterpretation(const ImageType& axes) { m_axes = axes; }

private:
    DataType m_type;
    uint8_t m_bitDepth;
    std::pair<double, double> m_valueRange;
    ImageInterpretation m_interpretation = ImageInterpretation::UNKNOWN;
    bool m_alpha = false;
    ImageType m_axes;
};

class DRAVEL_API SpatialCalibrationProperty {
public:
    SpatialCalibrationProperty();

    const Vector3d& origin() const { return m_origin; }
    void setOrigin(const Vector3d& origin) { m_origin = origin; }
    const Vector3d& spacing() const { return m_spacing; }
    void setSpacing(const Vector3d& spacing) { m_spacing = spacing; }
    const std::string& unit() const { return m_unit; }
    void setUnit(const std::string& unit) { m_unit = unit; }
    // Row-major 3 x 3 direction matrix (identity by default).
    const std::array<double, 9>& directions() const { return m_directions; }
    void setDirections(const std::array<double, 9>& directions) { m_directions = directions; }

private:
    Vector3d m_origin;
    Vector3d m_spacing;
    std::string m_unit;
    std::array<double, 9> m_directions;
};

class DRAVEL_API ImageProperties {
public:
    ImageProperties(const SpatialCalibrationProperty& calibration, const ImageInfoProperty& imageInfo);

    static std::shared_ptr<ImageProperties> fromProperties(const SpatialCalibrationProperty& calibration,
                                                           const ImageInfoProperty& imageInfo);
    // Equal to `properties` with the calibration replaced.
    static std::shared_ptr<ImageProperties> fromProperties(const std::shared_ptr<const ImageProperties>& properties,
                                                           const SpatialCalibrationProperty& calibration);
    // Defaults for a type: bit depth and range of the type, interpretation UNKNOWN, no alpha,
    // image axes, origin 0, spacing 1, no unit.
    static std::shared_ptr<ImageProperties> fromDataType(const DataType& type);

    std::shared_ptr<ImageProperties> clone() const;

    ImageInfoProperty& imageInfo() { return m_imageInfo; }
    const ImageInfoProperty& imageInfo() const { return m_imageInfo; }
    SpatialCalibrationProperty& calibration() { return m_calibration; }
    const SpatialCalibrationProperty& calibration() const { return m_calibration; }

private:
    SpatialCalibrationProperty m_calibration;
    ImageInfoProperty m_imageInfo;
};

} // namespace dravel
