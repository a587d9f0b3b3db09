// OptionMap: the options passed to plug-ins, by key, with typed reads and text parsing.
#pragma once

#include <dravel/Export.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace sorvex {

// Options by key: booleans, integers, floats, texts and integer arrays. Copies are deep.
// A missing key or a value of another kind gives dravel::InvalidArgument; integers read as
// floats and booleans, booleans read as integers.
class SORVEX_API OptionMap {
public:
    OptionMap();
    OptionMap(const OptionMap& other);
    OptionMap(OptionMap&& other) noexcept;
    OptionMap& operator=(const OptionMap& other);
    OptionMap& operator=(OptionMap&& other) noexcept;
    ~OptionMap();

    bool has(const std::string& key) const;
    // Number of elements of an array option; 1 for a scalar, 0 when absent.
    std::size_t count(const std::string& key) const;
    bool getBool(const std::string& key) const;
    int64_t getInt(const std::string& key) const;
    // The elements of an integer array option (or the address of an integer scalar).
    const int64_t* getIntPtr(const std::string& key) const;
    double getFloat(const std::string& key) const;
    const std::string& getString(const std::string& key) const;

    // Setting options (the host's side; plug-ins only read).
    void setBool(const std::string& key, bool value);
    void setInt(const std::string& key, int64_t value);
    void setFloat(const std::string& key, double value);
    void setString(const std::string& key, const std::string& value);
    void setIntArray(const std::string& key, const std::vector<int64_t>& values);
    // Parses "true"/"false", integers, floats, "a,b,c" integer lists, else a text.
    void setFromText(const std::string& key, const std::string& text);
    void erase(const std::string& key);
    std::vector<std::string> keys() const;

private:
    struct Storage;
    std::unique_ptr<Storage> m_storage;
};

} // namespace sorvex
