// ViewOriginExtensionImpl: identifiers, parent records and the origin derived from the parents' kinds.
#include "ViewOriginExtensionImpl.h"

#include <dravel/Error.h>
#include <dravel/Indexer.h>

// This form sets no counters and no parents, so it keeps the given origin and reports no parents.
ViewOriginExtensionImpl::ViewOriginExtensionImpl(const std::string& name, dravel::ViewDataOrigin origin)
    : m_uid(dravel::UidGenerator::generate()), m_origin(origin), m_name(name)
{
}

ViewOriginExtensionImpl::ViewOriginExtensionImpl(const std::string& name, dravel::View* parent)
    : m_uid(dravel::UidGenerator::generate()), m_name(name), m_counterForEachOrigin(dravel::VIEW_DATA_ORIGIN_COUNT, 0)
{
    if (parent == nullptr) {
        throw dravel::Error("Parent view cannot be null");
    }
    // addViewParent already recomputes the origin, so a single parent's origin becomes this one's.
    addViewParent(parent);
}

ViewOriginExtensionImpl::ViewOriginExtensionImpl(const std::string& name, const std::vector<dravel::View*>& parents)
    : m_uid(dravel::UidGenerator::generate()), m_name(name), m_counterForEachOrigin(dravel::VIEW_DATA_ORIGIN_COUNT, 0)
{
    for (dravel::View* parent : parents) {
        if (parent == nullptr) {
            throw dravel::Error("Parent view cannot be null");
        }
        addViewParent(parent);
    }
    // Called after the loop as well, so an empty list still ends with UNKNOWN.
    updateOrigin();
}

uint64_t ViewOriginExtensionImpl::uid() const
{
    return m_uid;
}

std::size_t ViewOriginExtensionImpl::parentCount() const
{
    return m_parentList.size();
}

std::shared_ptr<dravel::ViewOriginExtension> ViewOriginExtensionImpl::parent(std::size_t index) const
{
    if (index >= m_parentList.size()) {
        throw dravel::Error("Index out of bound");
    }
    return m_parentList[index];
}

dravel::ViewDataOrigin ViewOriginExtensionImpl::dataOrigin() const
{
    return m_origin;
}

std::string ViewOriginExtensionImpl::displayName() const
{
    return m_name;
}

void ViewOriginExtensionImpl::addViewParent(dravel::View* parent)
{
    // The parent's origin extension is held by shared pointer, so the record stays after the
    // parent view is gone.
    std::shared_ptr<dravel::ViewOriginExtension> parentOrigin = parent->viewOrigin();
    // The counters are indexed by origin: a value outside the enumeration would write past them.
    const auto originIndex = static_cast<std::size_t>(parentOrigin->dataOrigin());
    if (originIndex >= m_counterForEachOrigin.size()) {
        throw dravel::Error("Parent view has an unknown origin");
    }
    ++m_counterForEachOrigin[originIndex];
    m_parentList.push_back(std::move(parentOrigin));
    updateOrigin();
}

// For parents DRIVE, DRIVE and NETWORK, two counters are nonzero, giving COMPOSITE; for DRIVE,
// DRIVE only one is nonzero, giving DRIVE; if none is nonzero, the result stays UNKNOWN.
void ViewOriginExtensionImpl::updateOrigin()
{
    m_origin = dravel::ViewDataOrigin::UNKNOWN;
    bool found = false;
    for (std::size_t index = 0; index < m_counterForEachOrigin.size(); ++index) {
        // UNKNOWN has a counter of its own, so an unknown parent beside a known one still makes
        // COMPOSITE.
        if (m_counterForEachOrigin[index] == 0) continue;
        if (found) {
            m_origin = dravel::ViewDataOrigin::COMPOSITE;
            return;
        }
        found = true;
        m_origin = static_cast<dravel::ViewDataOrigin>(index);
    }
}
