// Turns a view handed to the WebP writer into a readable image view.
#pragma once

#include <dravel/View.h>

#include <memory>

class ViewConverter {
public:
    // A readable image view: a two-axis view is itself the result, a view with more axes has
    // its CHANNEL axis folded into the element. dravel::Error "Unsupported view type",
    // "Image is not readable" or "Unsupported image dimension".
    static std::shared_ptr<dravel::ImageView> toImageView2D(const std::shared_ptr<dravel::View>& view);
    // A readable image view: an image view is itself the result, a multi-image view is stacked.
    // dravel::Error "Unsupported view type", "Image is not readable" or "Impossible to read the stack".
    static std::shared_ptr<dravel::ImageView> toImageView(const std::shared_ptr<dravel::View>& view);
};
