// Tests of VariantDataValue and its converters, metadata trees and image property defaults.
#include <dravel/Error.h>
#include <dravel/MetadataNode.h>
#include <dravel/Properties.h>
#include <dravel/VariantDataValue.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

using dravel::VariantDataValueConverter;
using dravel::VariantDataValueFactory;

namespace {

// The data of a text value begins with a pointer to its characters.
const char* textPointerOf(const dravel::VariantDataValue& value)
{
    // Reinterprets the first pointer-sized slot of data() as the character pointer, which is the
    // layout this test checks.
    return *static_cast<const char* const*>(value.data());
}

} // namespace

TEST(CoreValues, TextDataIsAPointerToItsCharactersKeptAcrossCopies)
{
    // The embedded NUL sits at index 2, so the string has 4 characters.
    const std::string withNul("ab\0d", 4);
    auto value = VariantDataValueFactory::create(withNul);
    ASSERT_TRUE(value->isText());
    // elementCount counts every character, the embedded NUL included, but not the terminator.
    EXPECT_EQ(value->elementCount(), 4u);
    EXPECT_EQ(std::memcmp(textPointerOf(*value), "ab\0d", 5), 0); // NUL-terminated after the four characters
    EXPECT_EQ(value->text(), withNul);

    // A copy made by the copy constructor.
    auto copy = std::make_shared<dravel::VariantDataValue>(*value);
    value.reset(); // the copy must not point into the released original
    EXPECT_EQ(std::memcmp(textPointerOf(*copy), "ab\0d", 5), 0);

    // Assigning over a value that already holds other text.
    dravel::VariantDataValue assigned(std::string("x"));
    assigned = *copy;
    // Equal pointers show that data() points into the string that text() exposes on the assigned
    // object itself, not into the copy's string.
    EXPECT_EQ(textPointerOf(assigned), assigned.text().c_str());

    // Character pointers make texts, never booleans.
    const char* literal = "LZW";
    EXPECT_TRUE(VariantDataValueFactory::create(literal)->isText());
    // A non-const char pointer also yields text.
    EXPECT_TRUE(VariantDataValueFactory::create(const_cast<char*>(literal))->isText());
    // A null character pointer is refused with InvalidArgument.
    EXPECT_THROW(VariantDataValueFactory::create(static_cast<const char*>(nullptr)), dravel::InvalidArgument);
}

TEST(CoreValues, NumbersAndArraysAreCopiedElements)
{
    uint16_t elements[3] = {10, 20, 30};
    // Creating from a pointer and a count copies the elements. Changing elements[0] afterwards
    // leaves the value's first element at 10.
    auto array = VariantDataValueFactory::create(elements, 3);
    elements[0] = 99;
    // The element type follows the C++ type: uint16_t maps to UINT16.
    EXPECT_EQ(array->dataType(), dravel::DataType(dravel::DataTypeId::UINT16));
    EXPECT_EQ(array->elementCount(), 3u);
    EXPECT_EQ(static_cast<const uint16_t*>(array->data())[0], 10);

    EXPECT_EQ(VariantDataValueFactory::create(int16_t(-3))->dataType(), dravel::DataType(dravel::DataTypeId::INT16));
    EXPECT_FLOAT_EQ(*static_cast<const float*>(VariantDataValueFactory::create(2.5f)->data()), 2.5f);
    // A null pointer with count 0 gives an empty value; the same pointer with count 2 is refused.
    EXPECT_EQ(VariantDataValueFactory::create(static_cast<const int32_t*>(nullptr), 0)->elementCount(), 0u);
    EXPECT_THROW(VariantDataValueFactory::create(static_cast<const int32_t*>(nullptr), 2), dravel::InvalidArgument);
}

TEST(CoreValues, ConvertersReadNumbersAndTexts)
{
    // true converts to 1.
    EXPECT_EQ(VariantDataValueConverter::toInt64(VariantDataValueFactory::create(true)), 1);
    // The spaces around the number are accepted: " 512 " reads as 512.
    EXPECT_EQ(VariantDataValueConverter::toInt64(VariantDataValueFactory::create(" 512 ")), 512);
    EXPECT_EQ(VariantDataValueConverter::toInt16(VariantDataValueFactory::create(uint8_t(7))), 7);
    EXPECT_DOUBLE_EQ(VariantDataValueConverter::toDouble(VariantDataValueFactory::create("0.75")), 0.75);
    EXPECT_DOUBLE_EQ(VariantDataValueConverter::toDouble(VariantDataValueFactory::create(int64_t(-4))), -4.0);
    EXPECT_EQ(VariantDataValueConverter::toString(VariantDataValueFactory::create("LZW")), "LZW");
    EXPECT_EQ(VariantDataValueConverter::toString(VariantDataValueFactory::create(uint32_t(42))), "42");

    const int64_t tile[2] = {256, 128};
    int64_t out[2] = {0, 0};
    // Fills out with the array's 2 elements, in order.
    VariantDataValueConverter::toInt64Array(VariantDataValueFactory::create(tile, 2), out, 2);
    EXPECT_EQ(out[0], 256);
    EXPECT_EQ(out[1], 128);
}

TEST(CoreValues, ConvertersRefuseWhatTheyCannotRead)
{
    int64_t out[3];
    // 2^63 is one more than the largest int64_t.
    const uint64_t huge = uint64_t(1) << 63;
    // Each lambda must be refused. In order: a null value, twice; text that is not a number;
    // trailing characters after digits; empty text; "1", NUL, "2" (the octal escape \000 is one
    // NUL); 2^63; 1e300; 40000, above int16's 32767; "1e999", beyond double's range; one element
    // where two are asked for; an empty array.
    const std::vector<std::function<void()>> refusals = {
        [] { VariantDataValueConverter::toInt64(nullptr); },
        [] { VariantDataValueConverter::toString(nullptr); },
        [] { VariantDataValueConverter::toDouble(VariantDataValueFactory::create("fast")); },
        [] { VariantDataValueConverter::toInt64(VariantDataValueFactory::create("12abc")); },
        [] { VariantDataValueConverter::toInt64(VariantDataValueFactory::create("")); },
        [] { VariantDataValueConverter::toInt64(VariantDataValueFactory::create(std::string("1\0002", 3))); },
        [&] { VariantDataValueConverter::toInt64(VariantDataValueFactory::create(huge)); },
        [] { VariantDataValueConverter::toInt64(VariantDataValueFactory::create(1e300)); },
        [] { VariantDataValueConverter::toInt16(VariantDataValueFactory::create(int32_t(40000))); },
        [] { VariantDataValueConverter::toDouble(VariantDataValueFactory::create("1e999")); },
        [&] { VariantDataValueConverter::toInt64Array(VariantDataValueFactory::create(int64_t(5)), out, 2); },
        [&] { VariantDataValueConverter::toInt64(VariantDataValueFactory::create(static_cast<const int8_t*>(nullptr), 0)); },
    };
    for (std::size_t i = 0; i < refusals.size(); ++i) {
        SCOPED_TRACE(i);
        // Each refusal must be InvalidArgument specifically. The trace shows the index of a lambda
        // that fails.
        EXPECT_THROW(refusals[i](), dravel::InvalidArgument);
    }
}

TEST(CoreMetadata, ChildrenKeepOrderAndPathsFollowKeys)
{
    auto root = dravel::MetadataNodeFactory::create("root");
    auto tiff = dravel::MetadataNodeFactory::create("TIFF");
    root->addChild(tiff);
    root->addChild(dravel::MetadataNodeFactory::create("EXIF"));
    tiff->addChild(dravel::MetadataNodeFactory::create("Orientation", VariantDataValueFactory::create(int16_t(1))));
    tiff->addChild(dravel::MetadataNodeFactory::create("ImageDescription", VariantDataValueFactory::create("hi")));

    std::vector<std::string> keys;
    // Iterating a node yields its children in the order they were added.
    for (const auto& child : *root) keys.push_back(child->key());
    EXPECT_EQ(keys, (std::vector<std::string>{"TIFF", "EXIF"}));

    // Paths are keys joined by "/", walked from the given node.
    auto description = dravel::MetadataNodeHelper::getNode(root, "TIFF/ImageDescription");
    ASSERT_NE(description, nullptr);
    EXPECT_EQ(VariantDataValueConverter::toString(description->value()), "hi");
    // A missing step gives nullptr rather than throwing, and an empty path gives the starting node
    // itself.
    EXPECT_EQ(dravel::MetadataNodeHelper::getNode(root, "TIFF/Missing"), nullptr);
    EXPECT_EQ(dravel::MetadataNodeHelper::getNode(root, ""), root);
    std::shared_ptr<const dravel::MetadataNode> constRoot = root;
    // The const overload finds the same node object.
    EXPECT_EQ(dravel::MetadataNodeHelper::getNode(constRoot, "TIFF"), tiff);

    // removeChild reports true only when a child was there to remove; a second call returns false.
    EXPECT_TRUE(tiff->removeChild("Orientation"));
    EXPECT_FALSE(tiff->removeChild("Orientation"));
    EXPECT_FALSE(tiff->hasChild("Orientation"));
}

TEST(CoreMetadata, CloneSharesNothing)
{
    auto root = dravel::MetadataNodeFactory::create("root");
    auto child = dravel::MetadataNodeFactory::create("A", VariantDataValueFactory::create("one"));
    root->addChild(child);

    // The clone is taken before the original is changed.
    auto copy = root->clone();
    *child->value() = dravel::VariantDataValue(std::string("two")); // the value object itself, not just the node
    // A child added to the original after cloning.
    child->addChild(dravel::MetadataNodeFactory::create("B"));

    auto copiedChild = copy->child("A");
    ASSERT_NE(copiedChild, nullptr);
    // A different node object whose value still reads "one", so the value was copied too. It has
    // no children, so the later addChild did not reach it.
    EXPECT_NE(copiedChild, child);
    EXPECT_EQ(VariantDataValueConverter::toString(copiedChild->value()), "one");
    EXPECT_EQ(copiedChild->childCount(), 0u);
}

TEST(CoreProperties, DefaultsForADataType)
{
    const auto properties = dravel::ImageProperties::fromDataType(dravel::DataTypeId::UINT8);
    const auto& info = properties->imageInfo();
    // UINT8 gives a depth of 8 bits and a value range of 0 to 255.
    EXPECT_EQ(info.bitDepth(), 8);
    EXPECT_EQ(info.valueRange(), std::make_pair(0.0, 255.0));
    EXPECT_EQ(info.interpretation(), dravel::ImageInterpretation::UNKNOWN);
    EXPECT_FALSE(info.hasAlpha());
    EXPECT_EQ(info.axesInterpretation(), dravel::ImageType(dravel::ImageTypeId::IMAGE));
    // The default calibration is the identity: origin 0, spacing 1 and no unit.
    EXPECT_EQ(properties->calibration().origin(), (dravel::Vector3d{0, 0, 0}));
    EXPECT_EQ(properties->calibration().spacing(), (dravel::Vector3d{1, 1, 1}));
    EXPECT_EQ(properties->calibration().unit(), "");

    // Changing the clone's interpretation leaves the original at UNKNOWN.
    auto copy = properties->clone();
    copy->imageInfo().setInterpretation(dravel::ImageInterpretation::RGB);
    EXPECT_EQ(properties->imageInfo().interpretation(), dravel::ImageInterpretation::UNKNOWN);

    dravel::SpatialCalibrationProperty calibration;
    calibration.setUnit("mm");
    // Combines the clone's image info, still RGB, with a new calibration whose unit is "mm".
    const auto recalibrated = dravel::ImageProperties::fromProperties(copy, calibration);
    EXPECT_EQ(recalibrated->calibration().unit(), "mm");
    EXPECT_EQ(recalibrated->imageInfo().interpretation(), dravel::ImageInterpretation::RGB);
}

TEST(CoreProperties, ImageTypeKindsInCanonicalOrder)
{
    dravel::ImageType axes(dravel::ImageTypeId::IMAGE);
    // add returns the type, so calls can be chained. An IMAGE plus two added kinds gives 4
    // dimensions.
    axes.add(dravel::ImageDimension::SEQUENCE).add(dravel::ImageDimension::CHANNEL);
    EXPECT_EQ(axes.dimensionCount(), 4u);
    // Positions follow a fixed order, not the order of adding: SEQUENCE was added first, yet
    // CHANNEL is at 2 and SEQUENCE at 3.
    EXPECT_EQ(axes.position(dravel::ImageDimension::CHANNEL), 2);
    EXPECT_EQ(axes.position(dravel::ImageDimension::SEQUENCE), 3);
    // A kind that is absent has position -1.
    EXPECT_EQ(axes.position(dravel::ImageDimension::SLICE), -1);
    axes.remove(dravel::ImageDimension::CHANNEL);
    EXPECT_FALSE(axes.has(dravel::ImageDimension::CHANNEL));
    // The cast value 9 is refused with InvalidArgument.
    EXPECT_THROW(axes.add(static_cast<dravel::ImageDimension>(9)), dravel::InvalidArgument);
}
