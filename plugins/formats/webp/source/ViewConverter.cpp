// Turns a view handed to the WebP writer into a readable image view.
#include "ViewConverter.h"

#include <dravel/Error.h>
#include <dravel/Factories.h>

std::shared_ptr<dravel::ImageView> ViewConverter::toImageView2D(const std::shared_ptr<dravel::View>& view)
{
    auto image = dravel::ImageViewProvider::toImage(view);
    if (!image) throw dravel::Error("Unsupported view type");
    // Readability is checked before the shape, so an unreadable view fails with that error
    // whatever its axes.
    if (!image->capabilities().has(dravel::ImageCapability::READ)) throw dravel::Error("Image is not readable");
    // A two-axis view, such as a plain height by width image, is returned without looking at its
    // properties.
    if (image->shape().size() == 2) return image;
    const auto properties = image->properties();
    // A view without properties counts as having no CHANNEL axis.
    if (!properties || !properties->imageInfo().axesInterpretation().has(dravel::ImageDimension::CHANNEL))
        throw dravel::Error("Unsupported image dimension");
    return dravel::ImageViewFactory::assembleChannels(image);
}

std::shared_ptr<dravel::ImageView> ViewConverter::toImageView(const std::shared_ptr<dravel::View>& view)
{
    // The image conversion is tried first, so a view that converts to both kinds is taken as an
    // image.
    if (auto image = dravel::ImageViewProvider::toImage(view)) {
        if (!image->capabilities().has(dravel::ImageCapability::READ)) throw dravel::Error("Image is not readable");
        return image;
    }
    auto multi = dravel::MultiImageViewProvider::toMultiImage(view);
    if (!multi) throw dravel::Error("Unsupported view type");
    if (!multi->capabilities().has(dravel::MultiImageCapability::READ)) throw dravel::Error("Impossible to read the stack");
    auto stacked = dravel::ImageViewFactory::stack(multi);
    // The result is checked after stacking as well, so every path that returns gives a view with
    // READ.
    if (!stacked->capabilities().has(dravel::ImageCapability::READ)) throw dravel::Error("Image is not readable");
    return stacked;
}
