// ViewConverter: which views the WebP writer can encode, and in what shape.
#include "ViewConverter.h"
#include "WriterTestViews.h"

#include <gtest/gtest.h>

using namespace webptest;

TEST(ViewConverter, ReturnsTwoAxisViewsAndFoldsAChannelAxis)
{
    auto plane = rgbView(4, 3, 3, pattern(4, 3, 3));
    // A view that already has two axes comes back as the same object, compared by pointer.
    EXPECT_EQ(ViewConverter::toImageView2D(plane), plane);
    EXPECT_EQ(ViewConverter::toImageView(plane), plane);

    auto channels = makeView({4, 3, 3}, dravel::DataTypeId::UINT8, dravel::ImageInterpretation::RGB, false, pattern(4, 3, 3));
    auto properties = channels->properties()->clone();
    // Marking the third axis CHANNEL is what lets the converter fold its 3 planes into VEC3_UINT8
    // elements over a 4 x 3 shape.
    properties->imageInfo().setAxesInterpretation(dravel::ImageType(dravel::ImageTypeId::IMAGE).add(dravel::ImageDimension::CHANNEL));
    channels = dravel::ImageViewFactory::fromImageView(channels, properties, nullptr);
    const auto assembled = ViewConverter::toImageView2D(channels);
    EXPECT_EQ(assembled->shape(), (dravel::VectorXu64{4, 3}));
    EXPECT_EQ(assembled->dataType(), dravel::DataTypeId::VEC3_UINT8);

    // The same three-axis layout with a SLICE axis cannot be folded and is refused.
    auto slices = makeView({4, 3, 2}, dravel::DataTypeId::UINT8, dravel::ImageInterpretation::GRAYSCALE, false);
    properties = slices->properties()->clone();
    properties->imageInfo().setAxesInterpretation(dravel::ImageType(dravel::ImageTypeId::IMAGE).add(dravel::ImageDimension::SLICE));
    slices = dravel::ImageViewFactory::fromImageView(slices, properties, nullptr);
    EXPECT_EQ(errorOf([&] { ViewConverter::toImageView2D(slices); }), "Unsupported image dimension");
}

TEST(ViewConverter, RefusesWhatItCannotRead)
{
    auto multi = dravel::MultiImageViewFactory::create();
    multi->addFrame(rgbView(4, 3, 3, pattern(4, 3, 3)));
    multi->addFrame(rgbView(4, 3, 3, pattern(4, 3, 3, 2)));
    // A multi-image view is refused for 2D encoding, while toImageView stacks its two frames along
    // a third axis of size 2.
    EXPECT_EQ(errorOf([&] { ViewConverter::toImageView2D(multi); }), "Unsupported view type");
    EXPECT_EQ(ViewConverter::toImageView(multi)->shape(), (dravel::VectorXu64{4, 3, 2}));
    // A null view gets the same message as the multi-image one.
    EXPECT_EQ(errorOf([&] { ViewConverter::toImageView2D(nullptr); }), "Unsupported view type");

    // The samples are left empty because the view is never read: both conversions refuse it on the
    // capability check.
    auto unreadable = std::make_shared<UnreadableView>(rgbView(4, 3, 3, {}));
    EXPECT_EQ(errorOf([&] { ViewConverter::toImageView2D(unreadable); }), "Image is not readable");
    EXPECT_EQ(errorOf([&] { ViewConverter::toImageView(unreadable); }), "Image is not readable");
}
