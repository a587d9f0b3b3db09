// OptionMap: typed option storage, conversions between kinds and parsing of option text.
#include <sorvex/OptionMap.h>

#include "Trimmed.h"

#include <dravel/Error.h>

#include <charconv>
#include <string_view>
#include <unordered_map>
#include <variant>

namespace sorvex {

// The storage behind the map's pointer: each key holds exactly one variant value, so setting a key
// again with another kind replaces both the value and its kind.
struct OptionMap::Storage {
    using Value = std::variant<bool, int64_t, double, std::string, std::vector<int64_t>>;
    std::unordered_map<std::string, Value> values;

    // A moved-from map has no storage and reads as empty.
    static const Value& find(const Storage* storage, const std::string& key)
    {
        // A null storage skips the lookup and ends in the same not-found error as an absent key,
        // so getters need no separate check.
        if (storage) {
            auto found = storage->values.find(key);
            if (found != storage->values.end()) return found->second;
        }
        throw dravel::InvalidArgument("Option '" + key + "' not found");
    }
    // Every setter goes through here, so writing to a map whose storage was taken by a move
    // recreates an empty storage first and then works as usual.
    static Storage& ensure(std::unique_ptr<Storage>& storage)
    {
        if (!storage) storage = std::make_unique<Storage>();
        return *storage;
    }
};

namespace {

// Shared by the getters when the key exists but holds a kind they will not convert; the message
// names the wanted kind, e.g. "Option 'alpha' is not an integer".
[[noreturn]] void wrongKind(const std::string& key, const char* wanted)
{
    throw dravel::InvalidArgument("Option '" + key + "' is not " + wanted);
}

using detail::trimmed;

// Succeeds only if the trimmed text is non-empty and from_chars consumes all of it: " 12 " gives
// 12, while "12px", "0.25" (for an integer) and "" fail.
template <typename T>
bool parseWhole(std::string_view text, T& out)
{
    text = trimmed(text);
    if (text.empty()) return false;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), out);
    return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

// Requires at least one comma, so a lone number never becomes a list; every piece must parse
// whole, so "256, 128" gives {256, 128}, while "1,,2" or "1," fails on the empty piece.
bool parseIntegerList(std::string_view text, std::vector<int64_t>& out)
{
    if (text.find(',') == std::string_view::npos) return false;
    for (;;) {
        const auto comma = text.find(',');
        int64_t value = 0;
        if (!parseWhole(text.substr(0, comma), value)) return false;
        out.push_back(value);
        // The last piece has no comma after it, which ends the loop with success.
        if (comma == std::string_view::npos) return true;
        text.remove_prefix(comma + 1);
    }
}

} // namespace

OptionMap::OptionMap() : m_storage(std::make_unique<Storage>()) {}
// Copies clone the storage, so later changes to either map never show in the other; copying a map
// with null storage yields an empty, usable map.
OptionMap::OptionMap(const OptionMap& other)
    : m_storage(std::make_unique<Storage>(other.m_storage ? *other.m_storage : Storage{}))
{
}
// Leaves the source with null storage, which the readers treat as empty and the setters recreate.
OptionMap::OptionMap(OptionMap&& other) noexcept = default;

OptionMap& OptionMap::operator=(const OptionMap& other)
{
    if (this != &other) m_storage = std::make_unique<Storage>(other.m_storage ? *other.m_storage : Storage{});
    return *this;
}

OptionMap& OptionMap::operator=(OptionMap&& other) noexcept = default;
OptionMap::~OptionMap() = default;

bool OptionMap::has(const std::string& key) const { return m_storage && m_storage->values.count(key) != 0; }

std::size_t OptionMap::count(const std::string& key) const
{
    if (!has(key)) return 0;
    const auto& value = m_storage->values.at(key);
    // A stored list counts its elements and any other kind counts 1; an absent key gives 0.
    if (const auto* list = std::get_if<std::vector<int64_t>>(&value)) return list->size();
    return 1;
}

bool OptionMap::getBool(const std::string& key) const
{
    const Storage::Value& value = Storage::find(m_storage.get(), key);
    if (const auto* b = std::get_if<bool>(&value)) return *b;
    // Integers read as true when non-zero; doubles and strings are refused.
    if (const auto* i = std::get_if<int64_t>(&value)) return *i != 0;
    wrongKind(key, "a boolean");
}

int64_t OptionMap::getInt(const std::string& key) const
{
    const Storage::Value& value = Storage::find(m_storage.get(), key);
    if (const auto* i = std::get_if<int64_t>(&value)) return *i;
    // A bool reads as 0 or 1; a double is refused rather than truncated.
    if (const auto* b = std::get_if<bool>(&value)) return *b ? 1 : 0;
    wrongKind(key, "an integer");
}

const int64_t* OptionMap::getIntPtr(const std::string& key) const
{
    const Storage::Value& value = Storage::find(m_storage.get(), key);
    // Points into the stored list or at the single stored integer; it stays valid until this key
    // is set again or erased or the map is destroyed, and unlike getInt a bool is refused.
    if (const auto* list = std::get_if<std::vector<int64_t>>(&value)) return list->data();
    if (const auto* i = std::get_if<int64_t>(&value)) return i;
    wrongKind(key, "an integer array");
}

double OptionMap::getFloat(const std::string& key) const
{
    const Storage::Value& value = Storage::find(m_storage.get(), key);
    if (const auto* d = std::get_if<double>(&value)) return *d;
    // Integers widen to double, but a bool is refused here even though getInt accepts one.
    if (const auto* i = std::get_if<int64_t>(&value)) return static_cast<double>(*i);
    wrongKind(key, "a number");
}

const std::string& OptionMap::getString(const std::string& key) const
{
    const Storage::Value& value = Storage::find(m_storage.get(), key);
    // No conversion at all: only a stored string is returned.
    if (const auto* s = std::get_if<std::string>(&value)) return *s;
    wrongKind(key, "a text");
}

void OptionMap::setBool(const std::string& key, bool value) { Storage::ensure(m_storage).values[key] = value; }
void OptionMap::setInt(const std::string& key, int64_t value) { Storage::ensure(m_storage).values[key] = value; }
void OptionMap::setFloat(const std::string& key, double value) { Storage::ensure(m_storage).values[key] = value; }
void OptionMap::setString(const std::string& key, const std::string& value) { Storage::ensure(m_storage).values[key] = value; }
void OptionMap::setIntArray(const std::string& key, const std::vector<int64_t>& values)
{
    Storage::ensure(m_storage).values[key] = values;
}

void OptionMap::setFromText(const std::string& key, const std::string& text)
{
    const std::string_view word = trimmed(text);
    int64_t integer = 0;
    double real = 0.0;
    std::vector<int64_t> list;
    // The order of tries decides the kind: "1" becomes an integer, not a float; "0.25" fails the
    // integer parse and becomes a double; "256, 128" fails both and becomes a list; anything else,
    // including "True", is stored as the original untrimmed text.
    if (word == "true" || word == "false") setBool(key, word == "true");
    else if (parseWhole(word, integer)) setInt(key, integer);
    else if (parseWhole(word, real)) setFloat(key, real);
    else if (parseIntegerList(word, list)) setIntArray(key, list);
    else setString(key, text);
}

void OptionMap::erase(const std::string& key)
{
    if (m_storage) m_storage->values.erase(key);
}

std::vector<std::string> OptionMap::keys() const
{
    std::vector<std::string> names;
    // Names come in the hash map's iteration order, which is unspecified.
    if (m_storage)
        for (const auto& entry : m_storage->values) names.push_back(entry.first);
    return names;
}

} // namespace sorvex
