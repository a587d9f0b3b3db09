// TiffFieldReader: any field of the current TIFF directory read as a typed value.
#pragma once

#include <dravel/VariantDataValue.h>

#include <tiffio.h>

#include <memory>

// Reads any field of the current directory as a typed value, guided by libtiff's own definition.
// Stateless. Call it through TiffHandle::call so that libtiff's reports are checked.
class TiffFieldReader {
public:
    // Empty when the directory holds no value for the field; dravel::Error "invalid type" for a data
    // type that names no TIFF type, or a definition whose value shape cannot be read safely.
    static std::shared_ptr<dravel::VariantDataValue> get(TIFF* tif, const TIFFField* field);

    // Element type of a field's value by its TIFF data type; dravel::Error "invalid type" otherwise.
    enum class ElementKind { U8, TEXT, U16, U32, FLOAT32, I8, I16, I32, FLOAT64, U64, I64 };
    static ElementKind elementKind(int tiffDataType);

private:
    template <typename T>
    static std::shared_ptr<dravel::VariantDataValue> _get(TIFF* tif, const TIFFField* field);
    static std::shared_ptr<dravel::VariantDataValue> _getString(TIFF* tif, const TIFFField* field);
};
