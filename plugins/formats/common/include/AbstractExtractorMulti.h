// AbstractExtractorMulti: base of the read-only multi-image views an extractor returns.
#pragma once

#include "ExtensionRegister.h"

#include <dravel/FlagSet.h>
#include <dravel/MetadataNode.h>
#include <dravel/View.h>

#include <cstddef>
#include <memory>

// Base of the read-only multi-image views an extractor returns. The subclass registers its
// origin extension, sets the metadata and supplies the frames.
class AbstractExtractorMulti : public dravel::MultiImageView {
public:
    using dravel::MultiImageView::extension;

    AbstractExtractorMulti() = default;
    ~AbstractExtractorMulti() override;

    std::shared_ptr<dravel::Extension> extension(std::size_t id) override;
    dravel::MultiImageCapabilitySet capabilities() const override;
    uint64_t frameCount() const override = 0;
    std::shared_ptr<dravel::ImageView> frame(uint64_t index) override = 0;
    std::shared_ptr<const dravel::MetadataNode> metadata() const override;

protected:
    std::shared_ptr<dravel::MetadataNode> m_metadata;
    dravel::MultiImageCapabilitySet m_capabilities;
    ExtensionRegister m_extensions;
};
