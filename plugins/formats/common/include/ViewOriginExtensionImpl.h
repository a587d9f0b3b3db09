// ViewOriginExtensionImpl: the origin record of an extractor's view, read from a source or derived.
#pragma once

#include <dravel/Enums.h>
#include <dravel/Extensions.h>
#include <dravel/View.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The origin record of a view made by an extractor. A view derived from others holds their
// origin records (not the views) and takes its origin from theirs.
class ViewOriginExtensionImpl : public dravel::ViewOriginExtension {
public:
    // A view read directly from a source.
    ViewOriginExtensionImpl(const std::string& name, dravel::ViewDataOrigin origin);
    // A view derived from one parent; dravel::Error when it is null.
    ViewOriginExtensionImpl(const std::string& name, dravel::View* parent);
    // A view derived from several parents; no parents gives UNKNOWN; a null entry is refused.
    ViewOriginExtensionImpl(const std::string& name, const std::vector<dravel::View*>& parents);

    uint64_t uid() const override;
    std::size_t parentCount() const override;
    std::shared_ptr<dravel::ViewOriginExtension> parent(std::size_t index) const override;
    dravel::ViewDataOrigin dataOrigin() const override;
    std::string displayName() const override;

private:
    void addViewParent(dravel::View* parent);
    // One kind of origin among the parents gives that kind, none UNKNOWN, several COMPOSITE.
    void updateOrigin();

    uint64_t m_uid;
    dravel::ViewDataOrigin m_origin = dravel::ViewDataOrigin::UNKNOWN;
    std::string m_name;
    std::vector<std::shared_ptr<dravel::ViewOriginExtension>> m_parentList;
    std::vector<uint64_t> m_counterForEachOrigin;
};
