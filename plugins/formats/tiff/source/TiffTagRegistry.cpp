// TiffTagRegistry: the tag table, its checked read and write functions and the tag extender.
#include "TiffTagRegistry.h"

#include "TiffHandle.h"
#include "TiffRational.h"

#include <dravel/Error.h>
#include <dravel/VariantDataValue.h>

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace {

using Value = std::shared_ptr<dravel::VariantDataValue>;
using Handle = std::shared_ptr<TiffHandle>;

[[noreturn]] void _refuse(uint32_t code, const std::string& reason)
{
    // Every refusal in this file goes through here, so the thrown message always names the numeric
    // tag code, for example "Invalid value for TIFF tag 33434: no value".
    throw dravel::Error(fmt::format("Invalid value for TIFF tag {0}: {1}", code, reason));
}

// libtiff's definition of the tag in the current directory; null for a tag it doesn't know
// (a silent look-up: TIFFFieldWithTag would report an error).
const TIFFField* _definition(const Handle& handle, uint32_t code)
{
    // The look-up runs through the handle's call wrapper on the TIFF's current directory, and
    // TIFF_ANY matches the code whatever data type libtiff registered for it.
    return handle->call([code](TIFF* tif) { return TIFFFindField(tif, code, TIFF_ANY); });
}

bool _isByteType(TIFFDataType type)
{
    // UNDEFINED and SBYTE count as bytes too, so a byte blob declared UNDEFINED still exchanges as
    // unsigned char.
    return type == TIFF_BYTE || type == TIFF_UNDEFINED || type == TIFF_SBYTE;
}

// Whether libtiff exchanges one value of the field as a T (by the field's type and storage size).
template <typename T>
bool _elementFits(const TIFFField* field)
{
    const TIFFDataType type = TIFFFieldDataType(field);
    // The size test comes first: a float accepted here must be exchanged by libtiff as 4 bytes, so
    // a rational field whose set/get storage is double is rejected even though its type matches.
    if (TIFFFieldSetGetSize(field) != static_cast<int>(sizeof(T)))
        return false;
    // Any other T, in this file unsigned int, matches only LONG or IFD; together with the size
    // test this keeps the exchange at exactly 4 bytes.
    if constexpr (std::is_same_v<T, float>)
        return type == TIFF_RATIONAL || type == TIFF_SRATIONAL || type == TIFF_FLOAT;
    else if constexpr (std::is_same_v<T, unsigned char>)
        return _isByteType(type);
    else if constexpr (std::is_same_v<T, unsigned short>)
        return type == TIFF_SHORT;
    else
        return type == TIFF_LONG || type == TIFF_IFD;
}

bool _isSingleValue(const TIFFField* field)
{
    // Single means libtiff hands the value back with no count argument and the definition fixes
    // the count at one.
    return !TIFFFieldPassCount(field) && TIFFFieldReadCount(field) == 1;
}

bool _isPlainText(const TIFFField* field)
{
    // Text must be ASCII with no count passed, the form in which TIFFGetField gives back a bare
    // char pointer; every s_custom row is defined this way.
    return TIFFFieldDataType(field) == TIFF_ASCII && !TIFFFieldPassCount(field);
}

bool _isVersion(const TIFFField* field)
{
    // A version is exactly four one-byte elements with a fixed count and no count argument.
    return !TIFFFieldPassCount(field) && TIFFFieldReadCount(field) == 4 && TIFFFieldSetGetSize(field) == 1;
}

template <typename T>
bool _readsSingle(const TIFFField* field)
{
    // Text skips the element test because libtiff exchanges text as a pointer, not as an element
    // of T's size.
    if constexpr (std::is_same_v<T, char*>)
        return _isPlainText(field);
    else
        return _isSingleValue(field) && _elementFits<T>(field);
}

template <typename T>
bool _readsArray(const TIFFField* field)
{
    // An array is either counted or fixed with more than one element; a fixed count of one is a
    // single value and is refused here.
    return _elementFits<T>(field) && (TIFFFieldPassCount(field) || TIFFFieldReadCount(field) > 1);
}

// Every path that cannot produce a value returns an empty pointer instead of throwing, so a tag
// that is absent, or defined differently in this file, reads as no value.
template <typename T>
Value _readTag(const Handle& handle, int code)
{
    const auto tag = static_cast<uint32_t>(code);
    const TIFFField* field = _definition(handle, tag);
    if (!field)
        return {};
    if constexpr (std::is_same_v<T, char*>) {
        if (!_isPlainText(field))
            return {};
        char* text = nullptr;
        // A successful call that still leaves a null pointer counts as absent; otherwise the text
        // is copied into a std::string before the value is built.
        if (!handle->call([&](TIFF* tif) { return TIFFGetField(tif, tag, &text); }) || !text)
            return {};
        return dravel::VariantDataValueFactory::create(std::string(text));
    } else {
        if (!_isSingleValue(field) || !_elementFits<T>(field))
            return {};
        // Room for a pointer too, should libtiff hand one back for a value stored with a count.
        union {
            T number;
            void* pointer;
        } slot{};
        // The pointer member is written after the zero initialisation so that every byte of the
        // slot is zero before libtiff writes into it, whatever the size of T.
        slot.pointer = nullptr;
        if (!handle->call([&](TIFF* tif) { return TIFFGetField(tif, tag, &slot.number); }))
            return {};
        // The created value carries T's own type, for example unsigned short for a _u16 row.
        return dravel::VariantDataValueFactory::create(static_cast<T>(slot.number));
    }
}

template <typename T>
Value _readTagV(const Handle& handle, int code)
{
    const auto tag = static_cast<uint32_t>(code);
    const TIFFField* field = _definition(handle, tag);
    if (!field || !_elementFits<T>(field))
        return {};
    // How the element count is obtained depends on the definition: fixed from readCount, or
    // returned by libtiff as a 32-bit or 16-bit count.
    const int readCount = TIFFFieldReadCount(field);
    T* elements = nullptr;
    uint64_t count = 0;
    int found = 0;
    if (!TIFFFieldPassCount(field)) {
        // A fixed count comes from the definition; a variable one without a count cannot be sized.
        if (readCount <= 1)
            return {};
        found = handle->call([&](TIFF* tif) { return TIFFGetField(tif, tag, &elements); });
        count = static_cast<uint64_t>(readCount);
    } else if (readCount == TIFF_VARIABLE2) {
        uint32_t count32 = 0;
        found = handle->call([&](TIFF* tif) { return TIFFGetField(tif, tag, &count32, &elements); });
        count = count32;
    } else {
        uint16_t count16 = 0;
        found = handle->call([&](TIFF* tif) { return TIFFGetField(tif, tag, &count16, &elements); });
        count = count16;
    }
    // A null pointer with count 0 is accepted and gives an empty array; a null pointer with a
    // positive count is treated as absent.
    if (!found || (!elements && count > 0))
        return {};
    return dravel::VariantDataValueFactory::create(elements, static_cast<std::size_t>(count));
}

Value _readTagVersion(const Handle& handle, int code)
{
    const auto tag = static_cast<uint32_t>(code);
    const TIFFField* field = _definition(handle, tag);
    // Only fields shaped as four fixed bytes pass this check, so the 4-byte string built below
    // stays within the data libtiff returns.
    if (!field || !_isVersion(field))
        return {};
    char* bytes = nullptr;
    if (!handle->call([&](TIFF* tif) { return TIFFGetField(tif, tag, &bytes); }) || !bytes)
        return {};
    // The four bytes as they are, NULs included.
    return dravel::VariantDataValueFactory::create(std::string(bytes, 4));
}

Value _readTagIgnore(const Handle&, int)
{
    // Ignored rows such as ExifIFD always read as no value, so the IFD offset never appears as a
    // metadata value.
    return {};
}

// A rational is two 32-bit numbers: libtiff would refuse a negative or NaN one when it writes
// the directory, and store an infinite, too large or too small one as something else. The
// number to hand to libtiff for a value that fits.
double _checkedRational(uint32_t code, TIFFDataType type, double number)
{
    // Only rational types are checked; a FLOAT field takes the number as it is.
    if (type != TIFF_RATIONAL && type != TIFF_SRATIONAL)
        return number;
    // The checks run in order (not finite, negative for unsigned, out of range), so NaN is
    // reported as not finite. For example, -1.5 on an unsigned rational is refused as negative,
    // while on a signed one it goes on to the range check with 1.5.
    const double limit = type == TIFF_RATIONAL ? UNSIGNED_RATIONAL_LIMIT : SIGNED_RATIONAL_LIMIT;
    if (!std::isfinite(number))
        _refuse(code, fmt::format("{0} is not a finite number", number));
    if (type == TIFF_RATIONAL && number < 0)
        _refuse(code, fmt::format("{0} is negative, the tag holds an unsigned rational", number));
    if (!isInRationalRange(std::abs(number), limit))
        _refuse(code, fmt::format("{0} is out of the rational's range", number));
    return storableRational(number, limit);
}

template <typename T>
void _writeTag(const Handle& handle, uint32_t code, const Value& value)
{
    // Refusals throw before TIFFSetField is reached, so a refused value leaves the directory
    // untouched.
    if (!value)
        _refuse(code, "no value");
    const TIFFField* field = _definition(handle, code);
    // A tag libtiff doesn't know goes to TIFFSetField, which reports it as libtiff's own error.
    if constexpr (std::is_same_v<T, char*>) {
        if (!value->isText())
            _refuse(code, "text expected");
        if (field && !_isPlainText(field))
            _refuse(code, "the tag does not hold text");
        const std::string& text = value->text();
        // libtiff reads the string up to its terminating NUL, so text holding an embedded NUL is
        // stored only up to that point.
        handle->call([&](TIFF* tif) { return TIFFSetField(tif, code, text.c_str()); });
    } else {
        // The value's element count times its data type's component count must equal 1. An array
        // of one scalar passes, while a single two-component value gives 1 x 2 = 2 and is refused.
        if (value->isText() || value->elementCount() * value->dataType().elementCount() != 1)
            _refuse(code, "one number expected");
        // The row's type T must agree with libtiff's definition in this directory, since the
        // varargs TIFFSetField reads its argument at the width the definition implies.
        if (field && (TIFFFieldPassCount(field) || TIFFFieldWriteCount(field) != 1 || !_elementFits<T>(field)))
            _refuse(code, "the tag does not hold one number of this kind");
        if constexpr (std::is_same_v<T, float>) {
            // The number travels as double, the type varargs promote float to, and a rational
            // definition first passes it through _checkedRational.
            double number = dravel::VariantDataValueConverter::toDouble(value);
            if (field)
                number = _checkedRational(code, TIFFFieldDataType(field), number);
            handle->call([&](TIFF* tif) { return TIFFSetField(tif, code, number); });
        } else {
            // A floating value must be whole before conversion: 3.0 passes as 3, while 3.5 is
            // refused rather than truncated.
            if (value->dataType().primitiveType() == dravel::PrimitiveTypeId::FLOATING_POINT) {
                const double real = dravel::VariantDataValueConverter::toDouble(value);
                if (real != std::trunc(real))
                    _refuse(code, fmt::format("{0} is not a whole number", real));
            }
            const int64_t number = dravel::VariantDataValueConverter::toInt64(value);
            // The accepted range is [0, max of T]; for example, 70000 on a u16 row exceeds 65535
            // and is refused. Every T used here is unsigned, so negatives are always refused.
            if (number < 0 || static_cast<uint64_t>(number) > std::numeric_limits<T>::max())
                _refuse(code, "number out of range");
            // unsigned int goes as uint32_t because a LONG above INT_MAX would not survive a cast
            // to int; the narrower types go as int, the type varargs promote them to.
            if constexpr (std::is_same_v<T, unsigned int>) {
                const auto passed = static_cast<uint32_t>(number);
                handle->call([&](TIFF* tif) { return TIFFSetField(tif, code, passed); });
            } else {
                const auto passed = static_cast<int>(number);
                handle->call([&](TIFF* tif) { return TIFFSetField(tif, code, passed); });
            }
        }
    }
}

template <typename T>
void _writeTagV(const Handle& handle, uint32_t code, const Value& value)
{
    // Only 8- and 16-bit arrays are registered, so T's size alone picks the expected element type:
    // 1 byte gives UINT8, otherwise UINT16.
    constexpr dravel::DataTypeId ELEMENT_TYPE =
        sizeof(T) == 1 ? dravel::DataTypeId::UINT8 : dravel::DataTypeId::UINT16;
    if (!value)
        _refuse(code, "no value");
    // The value's element type must match exactly; a UINT32 array is refused, not narrowed.
    if (value->isText() || value->dataType().id() != ELEMENT_TYPE)
        _refuse(code, fmt::format("array of {}-bit unsigned numbers expected", sizeof(T) * 8));
    const TIFFField* field = _definition(handle, code);
    // Unlike single values, an unknown tag is refused here, because the form of the count
    // TIFFSetField expects comes from the definition.
    if (!field)
        _refuse(code, "the tag is not defined in this directory");
    if (!_elementFits<T>(field))
        _refuse(code, "the tag does not hold numbers of this kind");

    const std::size_t count = value->elementCount();
    const void* data = value->data();
    const int writeCount = TIFFFieldWriteCount(field);
    if (!TIFFFieldPassCount(field)) {
        // libtiff takes its fixed number of elements from the data.
        if (writeCount <= 1 || count != static_cast<std::size_t>(writeCount))
            _refuse(code, fmt::format("{} elements expected, {} given", writeCount, count));
        handle->call([&](TIFF* tif) { return TIFFSetField(tif, code, data); });
    } else if (writeCount == TIFF_VARIABLE2) {
        // A VARIABLE2 field takes a 32-bit count, so an array longer than 4294967295 elements is
        // refused.
        if (count > std::numeric_limits<uint32_t>::max())
            _refuse(code, fmt::format("{} elements do not fit a 32-bit count", count));
        const auto count32 = static_cast<uint32_t>(count);
        handle->call([&](TIFF* tif) { return TIFFSetField(tif, code, count32, data); });
    } else {
        // Never cut: a longer array would lose its tail silently.
        if (count > std::numeric_limits<uint16_t>::max())
            _refuse(code, fmt::format("{} elements do not fit a 16-bit count", count));
        // The 16-bit count is passed as int, the type varargs promote uint16_t to.
        const auto count16 = static_cast<int>(count);
        handle->call([&](TIFF* tif) { return TIFFSetField(tif, code, count16, data); });
    }
}

void _writeTagVersion(const Handle& handle, uint32_t code, const Value& value)
{
    if (!value)
        _refuse(code, "no value");
    // Exactly four characters are required, matching the fixed count checked by _isVersion, so
    // libtiff reads four bytes with no terminator needed.
    if (!value->isText() || value->text().size() != 4)
        _refuse(code, "text of 4 characters expected");
    const TIFFField* field = _definition(handle, code);
    if (field && !_isVersion(field))
        _refuse(code, "the tag does not hold a version");
    const char* bytes = value->text().data();
    handle->call([&](TIFF* tif) { return TIFFSetField(tif, code, bytes); });
}

// Writing an ignored row succeeds without touching the file.
void _writeTagIgnore(const Handle&, uint32_t, const Value&) {}

// Each factory pairs the read, write and definition check of one value kind, so a row in s_tags
// needs only a code and a name.
TiffTag _text(uint32_t code, const char* name)
{
    return TiffTag(code, name, _readTag<char*>, _writeTag<char*>, _readsSingle<char*>);
}
TiffTag _float(uint32_t code, const char* name)
{
    return TiffTag(code, name, _readTag<float>, _writeTag<float>, _readsSingle<float>);
}
TiffTag _u8(uint32_t code, const char* name)
{
    return TiffTag(code, name, _readTag<unsigned char>, _writeTag<unsigned char>, _readsSingle<unsigned char>);
}
TiffTag _u16(uint32_t code, const char* name)
{
    return TiffTag(code, name, _readTag<unsigned short>, _writeTag<unsigned short>, _readsSingle<unsigned short>);
}
TiffTag _u32(uint32_t code, const char* name)
{
    return TiffTag(code, name, _readTag<unsigned int>, _writeTag<unsigned int>, _readsSingle<unsigned int>);
}
TiffTag _u8Array(uint32_t code, const char* name)
{
    return TiffTag(code, name, _readTagV<unsigned char>, _writeTagV<unsigned char>, _readsArray<unsigned char>);
}
TiffTag _u16Array(uint32_t code, const char* name)
{
    return TiffTag(code, name, _readTagV<unsigned short>, _writeTagV<unsigned short>, _readsArray<unsigned short>);
}
TiffTag _version(uint32_t code, const char* name)
{
    return TiffTag(code, name, _readTagVersion, _writeTagVersion, _isVersion);
}
TiffTag _ignored(uint32_t code, const char* name)
{
    // No definition check is passed, so readsDefinition accepts any field for these rows.
    return TiffTag(code, name, _readTagIgnore, _writeTagIgnore);
}

// libtiff keeps pointing to these names after the merge.
char ZELVAR_METADATA_INI[] = "ZELVARMetadataINI";
// The arrays are non-const because TIFFFieldInfo holds its name as a plain char pointer.
char ZELVAR_METADATA_XML[] = "ZELVARMetadataXML";
char TVR_ACQUISITION_METADATA[] = "TVR_ACQUISITION_METADATA";
char TVR_FINAL_IMAGE_PROCESSING_METADATA[] = "TVR_FINAL_IMAGE_PROCESSING_METADATA";
char TVR_FINAL_IMAGE_METADATA[] = "TVR_FINAL_IMAGE_METADATA";
char XML_DEFECTS[] = "XML_DEFECTS";

} // namespace

// This is the look-up table by code and by name. The last six rows get a libtiff definition only
// through s_custom, so their codes and names must match the rows there.
const std::vector<TiffTag> TiffTagRegistry::s_tags = {
    _text(270, "ImageDescription"),
    _text(271, "Make"),
    _text(272, "Model"),
    _text(305, "Software"),
    _text(306, "DateTime"),
    _text(315, "Artist"),
    _text(316, "HostComputer"),
    _text(33432, "Copyright"),
    _ignored(34665, "ExifIFD"),
    _float(33434, "ExposureTime"),
    _float(33437, "FNumber"),
    _u16(34850, "ExposureProgram"),
    _text(34852, "SpectralSensitivity"),
    _u16Array(34855, "ISOSpeedRatings"),
    _u8Array(34856, "OECF"),
    _version(36864, "ExifVersion"),
    _text(36867, "DateTimeOriginal"),
    _text(36868, "DateTimeDigitized"),
    _u8Array(37121, "ComponentsConfiguration"),
    _float(37122, "CompressedBitsPerPixel"),
    _float(37377, "ShutterSpeedValue"),
    _float(37378, "ApertureValue"),
    _float(37379, "BrightnessValue"),
    _float(37380, "ExposureBiasValue"),
    _float(37381, "MaxApertureValue"),
    _float(37382, "SubjectDistance"),
    _u16(37383, "MeteringMode"),
    _u16(37384, "LightSource"),
    _u16(37385, "Flash"),
    _float(37386, "FocalLength"),
    _u16Array(37396, "SubjectArea"),
    _u8Array(37500, "MakerNote"),
    _u8Array(37510, "UserComment"),
    _text(37520, "SubsecTime"),
    _text(37521, "SubsecTimeOriginal"),
    _text(37522, "SubsecTimeDigitized"),
    _version(40960, "FlashpixVersion"),
    _u16(40961, "ColorSpace"),
    _u32(40962, "PixelXDimension"),
    _u32(40963, "PixelYDimension"),
    _text(40964, "RelatedSoundFile"),
    _float(41483, "FlashEnergy"),
    _u8Array(41484, "SpatialFrequencyResponse"),
    _float(41486, "FocalPlaneXResolution"),
    _float(41487, "FocalPlaneYResolution"),
    _u16(41488, "FocalPlaneResolutionUnit"),
    _u16Array(41492, "SubjectLocation"),
    _float(41493, "ExposureIndex"),
    _u16(41495, "SensingMethod"),
    _u8(41728, "FileSource"),
    _u8(41729, "SceneType"),
    _u8Array(41730, "CFAPattern"),
    _u16(41985, "CustomRendered"),
    _u16(41986, "ExposureMode"),
    _u16(41987, "WhiteBalance"),
    _float(41988, "DigitalZoomRatio"),
    _u16(41989, "FocalLengthIn35mmFilm"),
    _u16(41990, "SceneCaptureType"),
    _float(41991, "GainControl"),
    _u16(41992, "Contrast"),
    _u16(41993, "Saturation"),
    _u16(41994, "Sharpness"),
    _u8Array(41995, "DeviceSettingDescription"),
    _u16(41996, "SubjectDistanceRange"),
    _text(42016, "ImageUniqueID"),
    _text(34682, "ZELVARMetadataINI"),
    _text(34683, "ZELVARMetadataXML"),
    _text(65001, "TVR_ACQUISITION_METADATA"),
    _text(65005, "TVR_FINAL_IMAGE_PROCESSING_METADATA"),
    _text(65006, "TVR_FINAL_IMAGE_METADATA"),
    _text(65100, "XML_DEFECTS"),
};

// Each row gives the code, the read and write counts, ASCII type, custom bit, then oktochange and
// passcount. With passcount 0 these fields satisfy _isPlainText, so _readTag<char*> reads each one
// as a single string.
const std::vector<TIFFFieldInfo> TiffTagRegistry::s_custom = {
    {34682, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_ASCII, FIELD_CUSTOM, 1, 0, ZELVAR_METADATA_INI},
    {34683, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_ASCII, FIELD_CUSTOM, 1, 0, ZELVAR_METADATA_XML},
    {65001, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_ASCII, FIELD_CUSTOM, 0, 0, TVR_ACQUISITION_METADATA},
    {65005, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_ASCII, FIELD_CUSTOM, 0, 0, TVR_FINAL_IMAGE_PROCESSING_METADATA},
    {65006, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_ASCII, FIELD_CUSTOM, 0, 0, TVR_FINAL_IMAGE_METADATA},
    {65100, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_ASCII, FIELD_CUSTOM, 0, 0, XML_DEFECTS},
};

// Holds the extender that was installed before ours, so tagExtender can chain to it and the
// destructor can restore it.
TIFFExtendProc TiffTagRegistry::s_previousExtender = nullptr;
// The instance is built during static initialisation, so the extender is installed when the
// plug-in loads. s_tags and s_custom are defined earlier in this file and are therefore
// initialised before the constructor reads them.
const TiffTagRegistry TiffTagRegistry::s_instance;

TiffTagRegistry::TiffTagRegistry()
{
    for (const TiffTag& row : s_tags) {
        // emplace keeps the first row on a duplicate name or code, so a repeated row would not
        // replace the earlier one.
        m_nameToTag.emplace(row.name(), row);
        m_codeToTag.emplace(row.code(), row);
    }
    // TIFFSetTagExtender returns the extender it replaces; from here libtiff calls tagExtender
    // whenever it sets up a directory's fields.
    s_previousExtender = TIFFSetTagExtender(tagExtender);
}

TiffTagRegistry::~TiffTagRegistry()
{
    // Leave libtiff no pointer into an unloaded plug-in: put the previous extender back,
    // unless another one was installed over ours since (it may chain to ours).
    TIFFExtendProc current = TIFFSetTagExtender(s_previousExtender);
    // TIFFSetTagExtender returned what it replaced, so current tells whether ours was still on
    // top.
    if (current != tagExtender)
        TIFFSetTagExtender(current);
}

const TiffTagRegistry& TiffTagRegistry::instance()
{
    return s_instance;
}

bool TiffTagRegistry::has(const std::string& name) const
{
    return m_nameToTag.count(name) != 0;
}

bool TiffTagRegistry::has(uint32_t code) const
{
    return m_codeToTag.count(code) != 0;
}

const TiffTag& TiffTagRegistry::tag(const std::string& name) const
{
    return m_nameToTag.at(name);
}

const TiffTag& TiffTagRegistry::tag(uint32_t code) const
{
    // at throws std::out_of_range for an unknown code (and the name overload above for an unknown
    // name), so callers check has first, as isZelvar does.
    return m_codeToTag.at(code);
}

void TiffTagRegistry::tagExtender(TIFF* tif)
{
    // The previous extender runs first; ours then merges the six custom definitions into this
    // TIFF.
    if (s_previousExtender)
        s_previousExtender(tif);
    TIFFMergeFieldInfo(tif, s_custom.data(), static_cast<uint32_t>(s_custom.size()));
}
