// VariantDataValue: storage of texts and number arrays, and the factory's typed constructors.
#include <dravel/VariantDataValue.h>

#include <dravel/Error.h>

#include <cstring>

namespace dravel {

// The element count of a text value is its byte length, so "héllo" counts 6. The stored pointer is
// taken from this object's own copy of the string, and that pointer is what data() hands out.
VariantDataValue::VariantDataValue(const std::string& text)
    : m_isText(true), m_type(DataTypeId::UTF8_STRING), m_count(text.size()), m_text(text), m_textPointer(m_text.c_str())
{
}

// Copies count elements of the type's byte size from elements, so 3 elements of a 4-byte type copy
// 12 bytes; the caller's buffer is not kept.
VariantDataValue::VariantDataValue(const DataType& type, const void* elements, std::size_t count)
    : m_isText(false), m_type(type), m_count(count)
{
    std::size_t byteCount = 0;
    // The builtin returns true when count times the element size does not fit in std::size_t, so a
    // huge count is refused instead of wrapping to a small copy.
    if (__builtin_mul_overflow(count, static_cast<std::size_t>(type.byteCount()), &byteCount))
        throw InvalidArgument("Value has too many elements");
    // A null source is accepted only when nothing is to be copied, with count 0 or a zero-byte
    // type; the value then stays empty and data() returns nullptr.
    if (byteCount != 0 && elements == nullptr) throw InvalidArgument("Value elements are missing");
    if (byteCount != 0) {
        const auto* first = static_cast<const uint8_t*>(elements);
        m_bytes.assign(first, first + byteCount);
    }
}

// The text pointer must point into this object's own string, never the source's.
VariantDataValue::VariantDataValue(const VariantDataValue& other)
    : m_isText(other.m_isText), m_type(other.m_type), m_count(other.m_count), m_text(other.m_text),
      m_textPointer(other.m_isText ? m_text.c_str() : nullptr), m_bytes(other.m_bytes)
{
}

// Same rule as the copy constructor: the pointer is taken again after m_text is assigned, since
// the assignment may move the characters; numeric values keep a null pointer.
VariantDataValue& VariantDataValue::operator=(const VariantDataValue& other)
{
    if (this != &other) {
        m_isText = other.m_isText;
        m_type = other.m_type;
        m_count = other.m_count;
        m_text = other.m_text;
        m_textPointer = m_isText ? m_text.c_str() : nullptr;
        m_bytes = other.m_bytes;
    }
    return *this;
}

VariantDataValue::~VariantDataValue() = default;

std::size_t VariantDataValue::elementCount() const { return m_count; }

// A text value yields the address of its char pointer, meaning one element that holds a C string
// rather than the characters themselves; a number array yields its first byte, or nullptr when it
// holds no bytes.
const void* VariantDataValue::data() const
{
    if (m_isText) return &m_textPointer;
    return m_bytes.empty() ? nullptr : m_bytes.data();
}

// Delegates to the const overload and casts the result back, so both overloads answer alike.
void* VariantDataValue::data() { return const_cast<void*>(static_cast<const VariantDataValue*>(this)->data()); }

namespace {

// Builds a value of the given type id. Single values pass the address of a local with count 1,
// which works because the constructor copies the bytes before the local goes away.
template <typename T>
std::shared_ptr<VariantDataValue> makeArray(DataTypeId id, const T* values, std::size_t count)
{
    return std::make_shared<VariantDataValue>(DataType(id), values, count);
}

} // namespace

std::shared_ptr<VariantDataValue> VariantDataValueFactory::create(const std::string& text)
{
    return std::make_shared<VariantDataValue>(text);
}

// A null pointer is refused here rather than passed to the std::string constructor.
std::shared_ptr<VariantDataValue> VariantDataValueFactory::create(const char* text)
{
    if (text == nullptr) throw InvalidArgument("Text value from a null pointer");
    return std::make_shared<VariantDataValue>(std::string(text));
}

// Forwards to the const char* overload, so a mutable buffer gets the same null check and copy.
std::shared_ptr<VariantDataValue> VariantDataValueFactory::create(char* text)
{
    return create(static_cast<const char*>(text));
}

// A bool is stored as one UINT8 byte, 1 or 0, so reading it back gives the unsigned number 1 or 0.
std::shared_ptr<VariantDataValue> VariantDataValueFactory::create(bool value)
{
    const uint8_t byte = value ? 1 : 0;
    return makeArray(DataTypeId::UINT8, &byte, 1);
}

// clang-format off
std::shared_ptr<VariantDataValue> VariantDataValueFactory::create(uint8_t value) { return makeArray(DataTypeId::UINT8, &value, 1); }
std::shared_ptr<VariantDataValue> VariantDataValueFactory::create(uint16_t value) { return makeArray(DataTypeId::UINT16, &value, 1); }
std::shared_ptr<VariantDataValue> VariantDataValueFactory::create(uint32_t value) { return makeArray(DataTypeId::UINT32, &value, 1); }
std::shared_ptr<VariantDataValue> VariantDataValueFactory::create(uint64_t value) { return makeArray(DataTypeId::UINT64, &value, 1); }
std::shared_ptr<VariantDataValue> VariantDataValueFactory::create(int8_t value) { return makeArray(DataTypeId::INT8, &value, 1); }
std::shared_ptr<VariantDataValue> VariantDataValueFactory::create(int16_t value) { return makeArray(DataTypeId::INT16, &value, 1); }
std::shared_ptr<VariantDataValue> VariantDataValueFactory::create(int32_t value) { return makeArray(DataTypeId::INT32, &value, 1); }
std::shared_ptr<VariantDataValue> VariantDataValueFactory::create(int64_t value) { return makeArray(DataTypeId::INT64, &value, 1); }
std::shared_ptr<VariantDataValue> VariantDataValueFactory::create(float value) { return makeArray(DataTypeId::FLOAT, &value, 1); }
std::shared_ptr<VariantDataValue> VariantDataValueFactory::create(double value) { return makeArray(DataTypeId::DOUBLE, &value, 1); }

// Each array overload copies count elements from values; a null pointer is accepted only with
// count 0.
std::shared_ptr<VariantDataValue> VariantDataValueFactory::create(const uint8_t* values, std::size_t count) { return makeArray(DataTypeId::UINT8, values, count); }
std::shared_ptr<VariantDataValue> VariantDataValueFactory::create(const uint16_t* values, std::size_t count) { return makeArray(DataTypeId::UINT16, values, count); }
std::shared_ptr<VariantDataValue> VariantDataValueFactory::create(const uint32_t* values, std::size_t count) { return makeArray(DataTypeId::UINT32, values, count); }
std::shared_ptr<VariantDataValue> VariantDataValueFactory::create(const uint64_t* values, std::size_t count) { return makeArray(DataTypeId::UINT64, values, count); }
std::shared_ptr<VariantDataValue> VariantDataValueFactory::create(const int8_t* values, std::size_t count) { return makeArray(DataTypeId::INT8, values, count); }
std::shared_ptr<VariantDataValue> VariantDataValueFactory::create(const int16_t* values, std::size_t count) { return makeArray(DataTypeId::INT16, values, count); }
std::shared_ptr<VariantDataValue> VariantDataValueFactory::create(const int32_t* values, std::size_t count) { return makeArray(DataTypeId::INT32, values, count); }
std::shared_ptr<VariantDataValue> VariantDataValueFactory::create(const int64_t* values, std::size_t count) { return makeArray(DataTypeId::INT64, values, count); }
std::shared_ptr<VariantDataValue> VariantDataValueFactory::create(const float* values, std::size_t count) { return makeArray(DataTypeId::FLOAT, values, count); }
std::shared_ptr<VariantDataValue> VariantDataValueFactory::create(const double* values, std::size_t count) { return makeArray(DataTypeId::DOUBLE, values, count); }
// clang-format on

} // namespace dravel
