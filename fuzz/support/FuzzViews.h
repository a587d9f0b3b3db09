#pragma once

// Reads what a fuzz target's view offers: shape, type, properties, metadata, origin, tiles
// and pixels (the whole frame when it is small, a region and the last sample otherwise).

#include <dravel/View.h>

#include <memory>

namespace sorvex_fuzz {

// Exercises `view`, an image or a multi-image view (at most a few frames of the latter).
// dravel::Error from a frame ends that frame only; other exceptions leave.
void exerciseView(const std::shared_ptr<dravel::View>& view);

} // namespace sorvex_fuzz
