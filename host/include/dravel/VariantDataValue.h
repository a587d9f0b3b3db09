// VariantDataValue: a text or an array of numbers of one type, with its factory and converter.
#pragma once

#include <dravel/DataType.h>
#include <dravel/Export.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace dravel {

// A typed value: a text, or one or more numbers of one type.
// The data of a text value begins with a pointer to its NUL-terminated characters;
// the data of a numeric value is its elements, one after the other.
class DRAVEL_API VariantDataValue {
public:
    VariantDataValue(const std::string& text);
    VariantDataValue(const DataType& type, const void* elements, std::size_t count);
    VariantDataValue(const VariantDataValue& other);
    VariantDataValue& operator=(const VariantDataValue& other);
    ~VariantDataValue();

    bool isText() const { return m_isText; }
    DataType dataType() const { return m_type; }
    // Number of elements; for a text, its number of characters.
    std::size_t elementCount() const;
    const void* data() const;
    void* data();
    const std::string& text() const { return m_text; }

private:
    bool m_isText;
    DataType m_type;
    std::size_t m_count = 0;
    std::string m_text;
    const char* m_textPointer = nullptr;
    std::vector<uint8_t> m_bytes;
};

class DRAVEL_API VariantDataValueFactory {
public:
    static std::shared_ptr<VariantDataValue> create(const std::string& text);
    static std::shared_ptr<VariantDataValue> create(const char* text);
    static std::shared_ptr<VariantDataValue> create(char* text);
    static std::shared_ptr<VariantDataValue> create(bool value);
    static std::shared_ptr<VariantDataValue> create(uint8_t value);
    static std::shared_ptr<VariantDataValue> create(uint16_t value);
    static std::shared_ptr<VariantDataValue> create(uint32_t value);
    static std::shared_ptr<VariantDataValue> create(uint64_t value);
    static std::shared_ptr<VariantDataValue> create(int8_t value);
    static std::shared_ptr<VariantDataValue> create(int16_t value);
    static std::shared_ptr<VariantDataValue> create(int32_t value);
    static std::shared_ptr<VariantDataValue> create(int64_t value);
    static std::shared_ptr<VariantDataValue> create(float value);
    static std::shared_ptr<VariantDataValue> create(double value);
    // Arrays: the elements are copied.
    static std::shared_ptr<VariantDataValue> create(const uint8_t* values, std::size_t count);
    static std::shared_ptr<VariantDataValue> create(const uint16_t* values, std::size_t count);
    static std::shared_ptr<VariantDataValue> create(const uint32_t* values, std::size_t count);
    static std::shared_ptr<VariantDataValue> create(const uint64_t* values, std::size_t count);
    static std::shared_ptr<VariantDataValue> create(const int8_t* values, std::size_t count);
    static std::shared_ptr<VariantDataValue> create(const int16_t* values, std::size_t count);
    static std::shared_ptr<VariantDataValue> create(const int32_t* values, std::size_t count);
    static std::shared_ptr<VariantDataValue> create(const int64_t* values, std::size_t count);
    static std::shared_ptr<VariantDataValue> create(const float* values, std::size_t count);
    static std::shared_ptr<VariantDataValue> create(const double* values, std::size_t count);
};

// Conversions; an empty value, a text that is not a number or a number out of range
// gives dravel::InvalidArgument.
class DRAVEL_API VariantDataValueConverter {
public:
    static std::string toString(const std::shared_ptr<const VariantDataValue>& value);
    static int16_t toInt16(const std::shared_ptr<const VariantDataValue>& value);
    static int64_t toInt64(const std::shared_ptr<const VariantDataValue>& value);
    static double toDouble(const std::shared_ptr<const VariantDataValue>& value);
    // Writes `count` elements; fails when the value holds fewer.
    static void toInt64Array(const std::shared_ptr<const VariantDataValue>& value, int64_t* destination, std::size_t count);
};

} // namespace dravel
