// Helpers of the view tests: UINT16 pattern images and reads of all or one element.
#pragma once

#include <dravel/Factories.h>

#include <cstdint>
#include <memory>
#include <vector>

// UINT16 test images whose element at (x, y, ...) is base + x + 10 y (+ 100 per further axis index).
inline std::shared_ptr<dravel::ImageView> patternImage(const dravel::VectorXu64& shape, uint16_t base = 0)
{
    auto view = dravel::ImageViewFactory::allocate(shape, dravel::DataTypeId::UINT16);
    auto* data = static_cast<uint16_t*>(view->buffer());
    const uint64_t count = shape.product();
    for (uint64_t i = 0; i < count; ++i) {
        uint64_t rest = i, value = base, weight = 1;
        for (std::size_t axis = 0; axis < shape.size(); ++axis) {
            value += (rest % shape[axis]) * weight;
            rest /= shape[axis];
            weight *= 10;
        }
        data[i] = static_cast<uint16_t>(value);
    }
    return view;
}

inline std::vector<uint16_t> readAll16(const std::shared_ptr<dravel::ImageView>& view)
{
    std::vector<uint16_t> values(view->shape().product());
    view->readRegion(dravel::RegionXu64::createFullRegion(view->shape()), values.data());
    return values;
}

inline uint16_t readOne16(const std::shared_ptr<dravel::ImageView>& view, const dravel::VectorXu64& index)
{
    uint16_t value = 0;
    view->read(index, &value);
    return value;
}
