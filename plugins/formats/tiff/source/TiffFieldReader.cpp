// TiffFieldReader: field values read by libtiff's field definitions and the storage behind them.
#include "TiffFieldReader.h"

#include <dravel/Error.h>

#include <cstdint>
#include <cstring>
#include <type_traits>

namespace {

using Value = std::shared_ptr<dravel::VariantDataValue>;

constexpr uint32_t DOT_RANGE = 336;

// Used by elementKind, get and _get so that every unknown or mismatched type ends in the same
// dravel::Error; being noreturn lets functions that end with it need no return statement.
[[noreturn]] void _invalidType()
{
    throw dravel::Error("invalid type");
}

// The element type that libtiff's storage of the field really holds: IFD and LONG fields stored
// on 8 bytes (anonymous IFD fields) are 64-bit, rationals stored on 8 bytes are doubles.
TiffFieldReader::ElementKind _storedKind(const TIFFField* field)
{
    using Kind = TiffFieldReader::ElementKind;
    Kind kind = TiffFieldReader::elementKind(TIFFFieldDataType(field));
    const int size = TIFFFieldSetGetSize(field);
    // Example: an anonymous LONG field whose set size is 8 arrives here as U32 and is turned into
    // U64, so _get reads it through a uint64_t pointer instead of stepping through 64-bit storage
    // 32 bits at a time.
    if (size == 8 && kind == Kind::U32)
        return Kind::U64;
    if (size == 8 && kind == Kind::FLOAT32)
        return Kind::FLOAT64;
    return kind;
}

template <typename T>
bool _storageFits(const TIFFField* field)
{
    // Compares libtiff's storage size of one element with sizeof(T); _get refuses arrays whose
    // stored element width differs, since reading them through a T pointer would step by the wrong
    // size.
    return TIFFFieldSetGetSize(field) == static_cast<int>(sizeof(T));
}

} // namespace

// Rationals map to FLOAT32 because libtiff returns them as floats unless their set size is 8,
// which _storedKind corrects; any type not listed throws.
TiffFieldReader::ElementKind TiffFieldReader::elementKind(int tiffDataType)
{
    switch (tiffDataType) {
    case TIFF_BYTE:
    case TIFF_UNDEFINED:
        return ElementKind::U8;
    case TIFF_ASCII:
        return ElementKind::TEXT;
    case TIFF_SHORT:
        return ElementKind::U16;
    case TIFF_LONG:
    case TIFF_IFD:
        return ElementKind::U32;
    case TIFF_RATIONAL:
    case TIFF_SRATIONAL:
    case TIFF_FLOAT:
        return ElementKind::FLOAT32;
    case TIFF_SBYTE:
        return ElementKind::I8;
    case TIFF_SSHORT:
        return ElementKind::I16;
    case TIFF_SLONG:
        return ElementKind::I32;
    case TIFF_DOUBLE:
        return ElementKind::FLOAT64;
    case TIFF_LONG8:
    case TIFF_IFD8:
        return ElementKind::U64;
    case TIFF_SLONG8:
        return ElementKind::I64;
    default:
        _invalidType();
    }
}

Value TiffFieldReader::get(TIFF* tif, const TIFFField* field)
{
    // A null handle or field yields an empty value rather than an error, like every failed read
    // below.
    if (!tif || !field)
        return {};
    // Only the definition without a passed count takes this path; a counted definition of the same
    // tag goes through the generic reading below.
    if (TIFFFieldTag(field) == DOT_RANGE && !TIFFFieldPassCount(field)) {
        // libtiff hands DotRange back as two values, each through its own pointer.
        uint16_t first = 0;
        uint16_t second = 0;
        if (!TIFFGetField(tif, DOT_RANGE, &first, &second))
            return {};
        const uint16_t range[2] = {first, second};
        return dravel::VariantDataValueFactory::create(range, 2);
    }
    // Dispatch on the stored kind, not the declared one, so that 8-byte storage is read with a
    // 64-bit type.
    switch (_storedKind(field)) {
    case ElementKind::U8:
        return _get<uint8_t>(tif, field);
    case ElementKind::TEXT:
        return _getString(tif, field);
    case ElementKind::U16:
        return _get<uint16_t>(tif, field);
    case ElementKind::U32:
        return _get<uint32_t>(tif, field);
    case ElementKind::FLOAT32:
        return _get<float>(tif, field);
    case ElementKind::I8:
        return _get<int8_t>(tif, field);
    case ElementKind::I16:
        return _get<int16_t>(tif, field);
    case ElementKind::I32:
        return _get<int32_t>(tif, field);
    case ElementKind::FLOAT64:
        return _get<double>(tif, field);
    case ElementKind::U64:
        return _get<uint64_t>(tif, field);
    case ElementKind::I64:
        return _get<int64_t>(tif, field);
    }
    // Reached only for an ElementKind value outside the listed cases.
    _invalidType();
}

template <typename T>
Value TiffFieldReader::_get(TIFF* tif, const TIFFField* field)
{
    // TIFFGetField is called in one of three shapes: one value written into the argument, a
    // fixed-length array returned as a pointer of readCount elements, or a count followed by that
    // pointer when the field passes its count.
    const uint32_t tag = TIFFFieldTag(field);
    const int readCount = TIFFFieldReadCount(field);
    T* elements = nullptr;
    uint64_t count = 0;

    if (!TIFFFieldPassCount(field)) {
        if (readCount == 1) {
            // libtiff writes one value by the field's type; IFD fields as 32-bit numbers.
            if constexpr (std::is_same_v<T, uint64_t>) {
                // Example: an IFD field with set size 8 reaches here as uint64_t; it is read into
                // a uint32_t and widened, so no 64-bit word is left half written.
                if (TIFFFieldDataType(field) == TIFF_IFD) {
                    uint32_t number = 0;
                    if (!TIFFGetField(tif, tag, &number))
                        return {};
                    return dravel::VariantDataValueFactory::create(static_cast<uint64_t>(number));
                }
            }
            // Room for a pointer too, should libtiff hand one back for a value stored with a count.
            union {
                T number;
                void* pointer;
            } slot{};
            // Setting the wider member clears every byte of the union, whichever member libtiff
            // then writes into.
            slot.pointer = nullptr;
            if (!TIFFGetField(tif, tag, &slot.number))
                return {};
            return dravel::VariantDataValueFactory::create(static_cast<T>(slot.number));
        }
        // Without a count and without a fixed one there is no way to size the array.
        if (readCount < 1 || !_storageFits<T>(field))
            return {};
        if (!TIFFGetField(tif, tag, &elements))
            return {};
        count = static_cast<uint64_t>(readCount);
    } else {
        // Here a storage size mismatch throws instead of returning empty, since the passed count
        // would index elements of the wrong width.
        if (!_storageFits<T>(field))
            _invalidType();
        int found = 0;
        // libtiff passes the count as 32 bits for TIFF_VARIABLE2 and anonymous fields and as 16
        // bits otherwise, so the variable handed to it must have the matching width.
        if (readCount == TIFF_VARIABLE2 || TIFFFieldIsAnonymous(field)) {
            uint32_t count32 = 0;
            found = TIFFGetField(tif, tag, &count32, &elements);
            count = count32;
        } else {
            uint16_t count16 = 0;
            found = TIFFGetField(tif, tag, &count16, &elements);
            count = count16;
        }
        if (!found)
            return {};
    }
    // A null pointer with a zero count still builds an empty array value.
    if (!elements && count > 0)
        return {};
    return dravel::VariantDataValueFactory::create(static_cast<const T*>(elements), static_cast<std::size_t>(count));
}

Value TiffFieldReader::_getString(TIFF* tif, const TIFFField* field)
{
    const uint32_t tag = TIFFFieldTag(field);
    char* text = nullptr;
    // Text comes in the same two shapes as numbers: with a passed count the string is bounded by
    // that count, otherwise it is read as a NUL-terminated C string.
    if (TIFFFieldPassCount(field)) {
        uint64_t count = 0;
        int found = 0;
        if (TIFFFieldReadCount(field) == TIFF_VARIABLE2 || TIFFFieldIsAnonymous(field)) {
            uint32_t count32 = 0;
            found = TIFFGetField(tif, tag, &count32, &text);
            count = count32;
        } else {
            uint16_t count16 = 0;
            found = TIFFGetField(tif, tag, &count16, &text);
            count = count16;
        }
        if (!found || !text)
            return {};
        // Up to the first NUL, never past the value.
        return dravel::VariantDataValueFactory::create(std::string(text, strnlen(text, count)));
    }
    // Without a count the string is taken up to its terminating NUL.
    if (!TIFFGetField(tif, tag, &text) || !text)
        return {};
    return dravel::VariantDataValueFactory::create(std::string(text));
}
