// AbstractExtractor: base of the read-only image views an extractor returns, answering from set state.
#pragma once

#include "ExtensionRegister.h"

#include <dravel/DataType.h>
#include <dravel/FlagSet.h>
#include <dravel/MetadataNode.h>
#include <dravel/Properties.h>
#include <dravel/Vector.h>
#include <dravel/View.h>

#include <cstddef>
#include <memory>

// Base of the read-only image views an extractor returns. The subclass fills the state in
// its constructor (shape, type, properties, metadata, capabilities, origin extension) and
// supplies read and readRegion; the rest is answered from that state.
class AbstractExtractor : public dravel::ImageView {
public:
    using dravel::ImageView::extension;

    AbstractExtractor() = default;
    ~AbstractExtractor() override;

    std::shared_ptr<dravel::Extension> extension(std::size_t id) override;
    dravel::ImageCapabilitySet capabilities() const override;
    const dravel::VectorXu64& shape() const override;
    dravel::DataType dataType() const override;
    std::shared_ptr<const dravel::ImageProperties> properties() const override;
    std::shared_ptr<const dravel::MetadataNode> metadata() const override;
    void read(const dravel::VectorXu64& index, void* destination) override = 0;
    void readRegion(const dravel::RegionXu64& region, void* destination) override = 0;

protected:
    dravel::VectorXu64 m_shape;
    dravel::DataType m_type;
    std::shared_ptr<dravel::ImageProperties> m_properties;
    std::shared_ptr<dravel::MetadataNode> m_metadata;
    dravel::ImageCapabilitySet m_capabilities;
    ExtensionRegister m_extensions;
};
