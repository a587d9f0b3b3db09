// Host views for the WebP writer tests.
#pragma once

#include "WebPTestSupport.h"

#include <dravel/Factories.h>
#include <dravel/Properties.h>
#include <dravel/View.h>

#include <cstring>
#include <memory>

namespace webptest {

// An in-memory view of `samples` with the given interpretation and alpha flag.
inline std::shared_ptr<dravel::ImageView> makeView(const dravel::VectorXu64& shape, const dravel::DataType& type,
                                                   dravel::ImageInterpretation interpretation, bool alpha, const Bytes& samples = {})
{
    // Allocates the buffer and wraps it again with properties built here, so a test can set the
    // interpretation and alpha flag that the data type alone does not carry.
    auto view = dravel::ImageViewFactory::allocate(shape, type);
    // At most the buffer's size is copied: a short sample list fills only the front of the buffer,
    // a long one is cut off, and with no samples the buffer is left as allocated.
    if (!samples.empty()) std::memcpy(view->buffer(), samples.data(), std::min<std::size_t>(samples.size(), view->bufferSize()));
    auto properties = dravel::ImageProperties::fromDataType(type);
    properties->imageInfo().setInterpretation(interpretation);
    properties->imageInfo().setAlpha(alpha);
    return dravel::ImageViewFactory::fromImageView(view, properties, nullptr);
}

inline std::shared_ptr<dravel::ImageView> rgbView(int width, int height, int components, const Bytes& samples)
{
    // The shape is width then height; 4 components give VEC4_UINT8 with the alpha flag set, and
    // any other count gives VEC3_UINT8 without alpha.
    return makeView({uint64_t(width), uint64_t(height)},
                    components == 4 ? dravel::DataTypeId::VEC4_UINT8 : dravel::DataTypeId::VEC3_UINT8,
                    dravel::ImageInterpretation::RGB, components == 4, samples);
}

// The source view without its READ capability.
class UnreadableView : public dravel::ImageView {
public:
    explicit UnreadableView(std::shared_ptr<dravel::ImageView> source) : m_source(std::move(source)) {}
    std::shared_ptr<dravel::Extension> extension(std::size_t id) override { return m_source->extension(id); }
    // An empty capability set makes the view unreadable, while shape, type, properties and
    // metadata still come from the source, so only the READ check can refuse it.
    dravel::ImageCapabilitySet capabilities() const override { return {}; }
    const dravel::VectorXu64& shape() const override { return m_source->shape(); }
    dravel::DataType dataType() const override { return m_source->dataType(); }
    std::shared_ptr<const dravel::ImageProperties> properties() const override { return m_source->properties(); }
    std::shared_ptr<const dravel::MetadataNode> metadata() const override { return m_source->metadata(); }

private:
    std::shared_ptr<dravel::ImageView> m_source;
};

} // namespace webptest
