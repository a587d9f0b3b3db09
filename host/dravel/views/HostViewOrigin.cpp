// HostViewOrigin: a host view's origin record, given or derived from its parents'.
#include "HostViews.h"

#include <dravel/Error.h>
#include <dravel/Indexer.h>

#include <array>

namespace dravel::detail {

namespace {

ViewDataOrigin combinedOrigin(const std::vector<std::shared_ptr<ViewOriginExtension>>& parents)
{
    // One counter per ViewDataOrigin value; counter 0 also takes out-of-range values.
    std::array<uint64_t, VIEW_DATA_ORIGIN_COUNT> counters{};
    for (const auto& parent : parents) {
        auto kind = static_cast<std::size_t>(parent->dataOrigin());
        // A foreign extension answering an undeclared value counts as UNKNOWN rather than
        // writing past the counters.
        counters[kind < counters.size() ? kind : 0]++;
    }
    ViewDataOrigin origin = ViewDataOrigin::UNKNOWN;
    bool found = false;
    // No parents leave UNKNOWN; a second non-zero counter means mixed origins, so COMPOSITE is
    // returned at once. An UNKNOWN parent next to a CPU_MEMORY one counts as a second kind too.
    for (std::size_t kind = 0; kind < counters.size(); ++kind) {
        if (counters[kind] == 0) continue;
        if (found) return ViewDataOrigin::COMPOSITE;
        origin = static_cast<ViewDataOrigin>(kind);
        found = true;
    }
    return origin;
}

} // namespace

// Every record, given or derived, gets a new uid.
HostViewOrigin::HostViewOrigin(std::string name, ViewDataOrigin origin)
    : m_uid(UidGenerator::generate()), m_name(std::move(name)), m_origin(origin)
{
}

HostViewOrigin::HostViewOrigin(std::string name, std::vector<std::shared_ptr<ViewOriginExtension>> parents)
    : m_uid(UidGenerator::generate()), m_name(std::move(name)), m_parents(std::move(parents))
{
    // Null parents are refused before combinedOrigin dereferences each one.
    for (const auto& parent : m_parents)
        if (!parent) throw Error("Parent view cannot be null");
    m_origin = combinedOrigin(m_parents);
}

std::shared_ptr<ViewOriginExtension> HostViewOrigin::parent(std::size_t index) const
{
    // Out-of-range index throws instead of reading past the vector.
    if (index >= m_parents.size()) throw Error("Index out of bound");
    return m_parents[index];
}

std::shared_ptr<HostViewOrigin> HostViewOrigin::derivedFrom(std::string name, const std::vector<View*>& parents)
{
    std::vector<std::shared_ptr<ViewOriginExtension>> origins;
    origins.reserve(parents.size());
    for (View* parent : parents) {
        if (!parent) throw Error("Parent view cannot be null");
        // Only the parent's origin record is kept, so the new record does not keep the parent view
        // alive.
        auto origin = parent->viewOrigin();
        if (!origin) throw Error("Parent view has no view-origin extension");
        origins.push_back(std::move(origin));
    }
    return std::make_shared<HostViewOrigin>(std::move(name), std::move(origins));
}

} // namespace dravel::detail
