// MetadataNode: children, deep copies, the factory and lookup by '/'-separated path.
#include <dravel/MetadataNode.h>

#include <algorithm>
#include <string_view>

namespace dravel {

MetadataNode::MetadataNode(std::string key, std::shared_ptr<VariantDataValue> value)
    : m_key(std::move(key)), m_value(std::move(value))
{
}

MetadataNode::~MetadataNode() = default;

void MetadataNode::addChild(std::shared_ptr<MetadataNode> child)
{
    // Null children are dropped. Duplicate keys are kept, so child() and removeChild() act on the
    // first child that has the key.
    if (child) m_children.push_back(std::move(child));
}

bool MetadataNode::hasChild(const std::string& key) const { return child(key) != nullptr; }

std::shared_ptr<MetadataNode> MetadataNode::child(const std::string& key) const
{
    // A linear search in insertion order, so the earliest child with the key wins.
    auto found = std::find_if(m_children.begin(), m_children.end(), [&](const auto& c) { return c->key() == key; });
    return found == m_children.end() ? nullptr : *found;
}

bool MetadataNode::removeChild(const std::string& key)
{
    auto found = std::find_if(m_children.begin(), m_children.end(), [&](const auto& c) { return c->key() == key; });
    if (found == m_children.end()) return false;
    // Only the first match is removed; later children with the same key stay.
    m_children.erase(found);
    return true;
}

std::shared_ptr<MetadataNode> MetadataNode::clone() const
{
    // The copy gets its own value object and a recursively cloned child list, so adding or
    // removing children in the copy does not change this tree.
    auto copy = std::make_shared<MetadataNode>(m_key, m_value ? std::make_shared<VariantDataValue>(*m_value) : nullptr);
    copy->m_children.reserve(m_children.size());
    for (const auto& c : m_children) copy->m_children.push_back(c->clone());
    return copy;
}

std::shared_ptr<MetadataNode> MetadataNodeFactory::create(const std::string& key, std::shared_ptr<VariantDataValue> value)
{
    return std::make_shared<MetadataNode>(key, std::move(value));
}

// Walks one child per '/'-separated step: "a/b" goes to child a, then its child b. Empty steps are
// skipped, so "/a//b/" acts like "a/b", and an empty path returns the tree itself. A missing step
// yields null, which ends the loop.
std::shared_ptr<MetadataNode> MetadataNodeHelper::getNode(const std::shared_ptr<MetadataNode>& tree, const std::string& path)
{
    std::shared_ptr<MetadataNode> node = tree;
    std::string_view rest = path;
    while (node && !rest.empty()) {
        const auto slash = rest.find('/');
        const std::string_view step = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
        if (!step.empty()) node = node->child(std::string(step));
    }
    return node;
}

std::shared_ptr<const MetadataNode> MetadataNodeHelper::getNode(const std::shared_ptr<const MetadataNode>& tree,
                                                               const std::string& path)
{
    // The cast only lets both overloads share one walk; the result goes back to the caller as
    // const.
    return getNode(std::const_pointer_cast<MetadataNode>(tree), path);
}

} // namespace dravel
