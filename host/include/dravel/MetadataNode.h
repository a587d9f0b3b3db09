// MetadataNode: a tree of keyed values, with its factory and path lookup.
#pragma once

#include <dravel/Export.h>
#include <dravel/VariantDataValue.h>

#include <memory>
#include <string>
#include <vector>

namespace dravel {

// A node of a metadata tree: a key, an optional value and ordered children.
class DRAVEL_API MetadataNode {
public:
    using Children = std::vector<std::shared_ptr<MetadataNode>>;
    using const_iterator = Children::const_iterator;

    MetadataNode(std::string key, std::shared_ptr<VariantDataValue> value);
    ~MetadataNode();

    const std::string& key() const { return m_key; }
    // Empty when the node has no value.
    std::shared_ptr<VariantDataValue> value() const { return m_value; }
    void setValue(std::shared_ptr<VariantDataValue> value) { m_value = std::move(value); }

    void addChild(std::shared_ptr<MetadataNode> child); // appends
    bool hasChild(const std::string& key) const;
    // First direct child with that key, or empty.
    std::shared_ptr<MetadataNode> child(const std::string& key) const;
    // Removes the first direct child with that key; false when there is none.
    bool removeChild(const std::string& key);
    std::size_t childCount() const { return m_children.size(); }
    const Children& children() const { return m_children; }
    const_iterator begin() const { return m_children.begin(); }
    const_iterator end() const { return m_children.end(); }

    // Deep copy: the copy shares no node (values are copied too).
    std::shared_ptr<MetadataNode> clone() const;

private:
    std::string m_key;
    std::shared_ptr<VariantDataValue> m_value;
    Children m_children;
};

class DRAVEL_API MetadataNodeFactory {
public:
    static std::shared_ptr<MetadataNode> create(const std::string& key, std::shared_ptr<VariantDataValue> value = nullptr);
};

class DRAVEL_API MetadataNodeHelper {
public:
    // Follows a '/'-separated path of keys from `tree`; empty when a step is missing.
    static std::shared_ptr<MetadataNode> getNode(const std::shared_ptr<MetadataNode>& tree, const std::string& path);
    static std::shared_ptr<const MetadataNode> getNode(const std::shared_ptr<const MetadataNode>& tree, const std::string& path);
};

} // namespace dravel
