// VariantDataValueConverter: a value read as text, integers, a double or an integer array.
#include <dravel/VariantDataValue.h>

#include <dravel/Error.h>

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>

namespace dravel {

namespace {

// One numeric component, kept in the widest form of its kind.
struct Number {
    // kind tells which of the three fields holds the value; the other two stay zero.
    enum class Kind { SIGNED, UNSIGNED, REAL } kind;
    int64_t signedValue = 0;
    uint64_t unsignedValue = 0;
    double realValue = 0.0;
};

// An empty shared pointer is refused before any conversion reads through it.
const VariantDataValue& checked(const std::shared_ptr<const VariantDataValue>& value)
{
    if (!value) throw InvalidArgument("Cannot convert an empty value");
    return *value;
}

// The number of values held is elements times the components per element of the data type: 4
// elements of a type with 3 components give 12.
std::size_t componentCount(const VariantDataValue& value)
{
    return value.elementCount() * value.dataType().elementCount();
}

// Reads the index-th T through memcpy, so the byte buffer needs no particular alignment; index
// counts whole T values, not bytes.
template <typename T>
T load(const uint8_t* bytes, std::size_t index)
{
    T result;
    std::memcpy(&result, bytes + index * sizeof(T), sizeof(T));
    return result;
}

// Widens one component to 64 bits in the machine's byte order. Only 8-, 16-, 32- and 64-bit
// integers and 32- and 64-bit floats are read, and anything else throws with the type's name. It
// must not be given a text value, whose data() is a pointer to a string.
Number component(const VariantDataValue& value, std::size_t index)
{
    const DataType type = value.dataType();
    const auto* bytes = static_cast<const uint8_t*>(value.data());
    Number n{Number::Kind::SIGNED};
    switch (type.primitiveType()) {
    case PrimitiveTypeId::UNSIGNED_INTEGER:
        n.kind = Number::Kind::UNSIGNED;
        switch (type.bitDepth()) {
        case 8: n.unsignedValue = load<uint8_t>(bytes, index); return n;
        case 16: n.unsignedValue = load<uint16_t>(bytes, index); return n;
        case 32: n.unsignedValue = load<uint32_t>(bytes, index); return n;
        case 64: n.unsignedValue = load<uint64_t>(bytes, index); return n;
        default: break;
        }
        break;
    case PrimitiveTypeId::SIGNED_INTEGER:
        switch (type.bitDepth()) {
        case 8: n.signedValue = load<int8_t>(bytes, index); return n;
        case 16: n.signedValue = load<int16_t>(bytes, index); return n;
        case 32: n.signedValue = load<int32_t>(bytes, index); return n;
        case 64: n.signedValue = load<int64_t>(bytes, index); return n;
        default: break;
        }
        break;
    case PrimitiveTypeId::FLOATING_POINT:
        n.kind = Number::Kind::REAL;
        switch (type.bitDepth()) {
        case 32: n.realValue = load<float>(bytes, index); return n;
        case 64: n.realValue = load<double>(bytes, index); return n;
        default: break;
        }
        break;
    default: break;
    }
    throw InvalidArgument("Cannot convert a value of type " + type.toString());
}

// Strips leading and trailing blanks: " 42\n" becomes "42", and an all-blank or empty text becomes
// empty.
std::string_view trimmed(std::string_view text)
{
    const char* blanks = " \t\r\n\f\v";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// Tries a whole integer first, then a double, and accepts each only if it uses every character.
// "42" gives SIGNED 42, "4.5" and "1e3" give REAL, and an integer too big for int64_t falls
// through to REAL. std::from_chars takes no leading '+', so "+5" is not a number.
Number parse(const std::string& text)
{
    const std::string_view digits = trimmed(text);
    const char* end = digits.data() + digits.size();
    Number n{Number::Kind::SIGNED};
    auto integer = std::from_chars(digits.data(), end, n.signedValue);
    if (!digits.empty() && integer.ec == std::errc() && integer.ptr == end) return n;
    n.kind = Number::Kind::REAL;
    auto real = std::from_chars(digits.data(), end, n.realValue);
    if (!digits.empty() && real.ec == std::errc() && real.ptr == end) return n;
    // A double beyond range, such as "1e400", gets its own message.
    if (real.ec == std::errc::result_out_of_range) throw InvalidArgument("Number out of range: '" + text + "'");
    throw InvalidArgument("Text is not a number: '" + text + "'");
}

// Text is parsed; otherwise the first component is used, and an array with no components is
// refused.
Number first(const VariantDataValue& value)
{
    if (value.isText()) return parse(value.text());
    if (componentCount(value) == 0) throw InvalidArgument("Cannot convert a value without elements");
    return component(value, 0);
}

int64_t toInteger(const Number& n)
{
    switch (n.kind) {
    case Number::Kind::SIGNED: return n.signedValue;
    case Number::Kind::UNSIGNED:
        if (n.unsignedValue > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
            throw InvalidArgument(fmt::format("Number out of range: {}", n.unsignedValue));
        return static_cast<int64_t>(n.unsignedValue);
    case Number::Kind::REAL: {
        // 2^63 is the first double that no longer fits.
        const double whole = std::trunc(n.realValue);
        if (!std::isfinite(whole) || whole < -9223372036854775808.0 || whole >= 9223372036854775808.0)
            throw InvalidArgument(fmt::format("Number out of range: {}", n.realValue));
        return static_cast<int64_t>(whole);
    }
    }
    // Reached only if kind holds a value outside its three enumerators.
    return 0;
}

double toReal(const Number& n)
{
    switch (n.kind) {
    case Number::Kind::SIGNED: return static_cast<double>(n.signedValue);
    case Number::Kind::UNSIGNED: return static_cast<double>(n.unsignedValue);
    case Number::Kind::REAL: return n.realValue;
    }
    return 0.0;
}

// fmt prints the shortest text that reads back to the same double, so a float 0.1 widened to
// double prints as 0.10000000149011612.
std::string format(const Number& n)
{
    switch (n.kind) {
    case Number::Kind::SIGNED: return fmt::format("{}", n.signedValue);
    case Number::Kind::UNSIGNED: return fmt::format("{}", n.unsignedValue);
    case Number::Kind::REAL: return fmt::format("{}", n.realValue);
    }
    return {};
}

} // namespace

// Text comes back unchanged. Numbers are joined by single spaces, so {1, 2, 3} gives "1 2 3", and
// an empty array gives an empty string.
std::string VariantDataValueConverter::toString(const std::shared_ptr<const VariantDataValue>& value)
{
    const VariantDataValue& v = checked(value);
    if (v.isText()) return v.text();
    std::string text;
    for (std::size_t i = 0; i < componentCount(v); ++i) {
        if (i != 0) text += ' ';
        text += format(component(v, i));
    }
    return text;
}

// Converts through toInt64 and then checks the 16-bit range: "3.9" gives 3, while 40000 throws.
int16_t VariantDataValueConverter::toInt16(const std::shared_ptr<const VariantDataValue>& value)
{
    const int64_t wide = toInt64(value);
    if (wide < std::numeric_limits<int16_t>::min() || wide > std::numeric_limits<int16_t>::max())
        throw InvalidArgument(fmt::format("Number out of range for 16 bits: {}", wide));
    return static_cast<int16_t>(wide);
}

int64_t VariantDataValueConverter::toInt64(const std::shared_ptr<const VariantDataValue>& value)
{
    return toInteger(first(checked(value)));
}

// Integers become doubles, so a uint64_t above 2^53 may lose its lowest digits.
double VariantDataValueConverter::toDouble(const std::shared_ptr<const VariantDataValue>& value)
{
    return toReal(first(checked(value)));
}

// A count of 0 returns before the destination is checked. A text value supplies exactly one
// number; an array must hold at least count components, and any beyond count are left unread.
void VariantDataValueConverter::toInt64Array(const std::shared_ptr<const VariantDataValue>& value, int64_t* destination,
                                             std::size_t count)
{
    const VariantDataValue& v = checked(value);
    if (count == 0) return;
    if (destination == nullptr) throw InvalidArgument("No destination for the converted values");
    if (v.isText()) {
        if (count != 1) throw InvalidArgument("A text value holds one number, not " + std::to_string(count));
        destination[0] = toInteger(parse(v.text()));
        return;
    }
    if (componentCount(v) < count)
        throw InvalidArgument(fmt::format("Value holds {} numbers, {} wanted", componentCount(v), count));
    for (std::size_t i = 0; i < count; ++i) destination[i] = toInteger(component(v, i));
}

} // namespace dravel
