// Tests of ExtensionRegister, ViewOriginExtensionImpl and the state answers of the abstract extractors.
#include "AbstractExtractor.h"
#include "AbstractExtractorMulti.h"
#include "ExtensionRegister.h"
#include "ViewOriginExtensionImpl.h"

#include <dravel/Error.h>
#include <dravel/Extensions.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using dravel::ViewDataOrigin;

// It carries no state; the tests compare only the pointers.
class MarkerExtension : public dravel::Extension {
};

// An image view that registers only its origin extension.
class OriginOnlyView : public AbstractExtractor {
public:
    // The constructor sets AbstractExtractor's fields directly, with shape {3, 2}, UINT16 and
    // read-only capability, and registers the origin extension through the typed add.
    explicit OriginOnlyView(ViewDataOrigin origin)
    {
        m_shape = {3, 2};
        m_type = dravel::DataTypeId::UINT16;
        m_capabilities = dravel::ImageCapability::READ;
        m_properties = dravel::ImageProperties::fromDataType(m_type);
        m_metadata = dravel::MetadataNodeFactory::create("root");
        m_extensions.add(std::make_shared<ViewOriginExtensionImpl>("Test Extractor", origin));
    }
    // Neither one reads anything; no test reads pixels from this view.
    void read(const dravel::VectorXu64&, void*) override {}
    void readRegion(const dravel::RegionXu64&, void*) override {}
};

// It sets none of the base class's fields, so the tests see the defaults of
// AbstractExtractorMulti.
class EmptyMultiView : public AbstractExtractorMulti {
public:
    uint64_t frameCount() const override { return 0; }
    std::shared_ptr<dravel::ImageView> frame(uint64_t) override { return nullptr; }
};

// Only dravel::Error is caught; any other exception escapes and fails the test, and a returned
// marker string means nothing was thrown.
std::string errorText(const std::function<void()>& action)
{
    try {
        action();
    } catch (const dravel::Error& e) {
        return e.what();
    }
    return "<no dravel::Error>";
}

TEST(ExtensionRegisterTest, FirstRegistrationWinsAndMissingIdsAreErrors)
{
    ExtensionRegister extensions;
    auto first = std::make_shared<MarkerExtension>();
    auto second = std::make_shared<MarkerExtension>();
    // The second add under id 3 is ignored, so the first pointer remains.
    extensions.add(3, first);
    extensions.add(3, second);
    EXPECT_EQ(extensions.extensionFromId(3), first);
    EXPECT_EQ(errorText([&] { extensions.extensionFromId(1); }), "Extension 1 not found");
    // The id is printed in full decimal, even above 32 bits.
    EXPECT_EQ(errorText([&] { extensions.extensionFromId(123456789012); }), "Extension 123456789012 not found");

    // The typed form registers under the class's id.
    ExtensionRegister typed;
    // The typed add takes the id from the class's EXTENSION_ID.
    auto origin = std::make_shared<ViewOriginExtensionImpl>("x", ViewDataOrigin::DRIVE);
    typed.add(origin);
    EXPECT_EQ(typed.extensionFromId(dravel::ViewOriginExtension::EXTENSION_ID), origin);
}

TEST(ViewOriginExtensionTest, OriginOnlyFormKeepsItsOrigin)
{
    ViewOriginExtensionImpl first("TiffPlugin Extractor", ViewDataOrigin::NETWORK);
    ViewOriginExtensionImpl second("TiffPlugin Extractor", ViewDataOrigin::NETWORK);
    EXPECT_EQ(first.dataOrigin(), ViewDataOrigin::NETWORK);
    EXPECT_EQ(first.parentCount(), 0u);
    EXPECT_EQ(first.displayName(), "TiffPlugin Extractor");
    // Each object takes a fresh uid from the generator, even when the name and origin are the
    // same.
    EXPECT_NE(first.uid(), second.uid());
    EXPECT_EQ(errorText([&] { first.parent(0); }), "Index out of bound");
}

TEST(ViewOriginExtensionTest, SingleParentGivesItsOriginAndHoldsItsRecord)
{
    OriginOnlyView parent(ViewDataOrigin::DRIVE);
    ViewOriginExtensionImpl frame("TiffPlugin frame Extractor", &parent);
    EXPECT_EQ(frame.dataOrigin(), ViewDataOrigin::DRIVE);
    ASSERT_EQ(frame.parentCount(), 1u);
    EXPECT_EQ(frame.parent(0), parent.viewOrigin());
    EXPECT_EQ(errorText([&] { frame.parent(1); }), "Index out of bound");
    // The cast picks the single-parent constructor over the vector one.
    EXPECT_EQ(errorText([] { ViewOriginExtensionImpl("x", static_cast<dravel::View*>(nullptr)); }),
              "Parent view cannot be null");
}

TEST(ViewOriginExtensionTest, ParentListOriginFollowsTheKindsAmongParents)
{
    struct Case {
        const char* name;
        std::vector<ViewDataOrigin> parents;
        ViewDataOrigin expected;
    };
    // Each case lists the parents' origins in order and the origin the combined record must
    // report.
    const std::vector<Case> cases = {
        {"no parents", {}, ViewDataOrigin::UNKNOWN},
        {"one kind", {ViewDataOrigin::DRIVE, ViewDataOrigin::DRIVE, ViewDataOrigin::DRIVE}, ViewDataOrigin::DRIVE},
        {"two kinds", {ViewDataOrigin::DRIVE, ViewDataOrigin::NETWORK}, ViewDataOrigin::COMPOSITE},
        {"unknown is a kind of its own", {ViewDataOrigin::UNKNOWN, ViewDataOrigin::DRIVE}, ViewDataOrigin::COMPOSITE},
        {"unknown only", {ViewDataOrigin::UNKNOWN}, ViewDataOrigin::UNKNOWN},
        {"one composite", {ViewDataOrigin::COMPOSITE}, ViewDataOrigin::COMPOSITE},
        {"generated twice", {ViewDataOrigin::GENERATED, ViewDataOrigin::GENERATED}, ViewDataOrigin::GENERATED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The views are kept alive in the loop until the combined record has read their origins.
        std::vector<std::unique_ptr<OriginOnlyView>> views;
        std::vector<dravel::View*> parents;
        for (auto origin : c.parents) {
            views.push_back(std::make_unique<OriginOnlyView>(origin));
            parents.push_back(views.back().get());
        }
        ViewOriginExtensionImpl combined("OME", parents);
        EXPECT_EQ(combined.dataOrigin(), c.expected);
        ASSERT_EQ(combined.parentCount(), parents.size());
        for (std::size_t i = 0; i < parents.size(); ++i) EXPECT_EQ(combined.parent(i), parents[i]->viewOrigin());
    }
}

TEST(ViewOriginExtensionTest, NullEntryInParentListIsRefused)
{
    OriginOnlyView parent(ViewDataOrigin::DRIVE);
    // A null entry after a valid one still makes the whole constructor throw.
    EXPECT_EQ(errorText([&] { ViewOriginExtensionImpl("x", std::vector<dravel::View*>{&parent, nullptr}); }),
              "Parent view cannot be null");
}

TEST(ViewOriginExtensionTest, ParentRecordOutlivesTheParentView)
{
    // The parent is destroyed partway through the test, while the child still holds the parent's
    // record.
    auto parent = std::make_unique<OriginOnlyView>(ViewDataOrigin::CPU_MEMORY);
    const uint64_t parentUid = parent->viewOrigin()->uid();
    ViewOriginExtensionImpl child("child", parent.get());
    parent.reset();
    EXPECT_EQ(child.parent(0)->uid(), parentUid);
    EXPECT_EQ(child.parent(0)->dataOrigin(), ViewDataOrigin::CPU_MEMORY);
}

TEST(AbstractExtractorTest, AnswersFromTheStateItsSubclassSet)
{
    auto view = std::make_shared<OriginOnlyView>(ViewDataOrigin::DRIVE);
    EXPECT_EQ(view->shape(), (dravel::VectorXu64{3, 2}));
    EXPECT_EQ(view->dataType(), dravel::DataType(dravel::DataTypeId::UINT16));
    EXPECT_TRUE(view->capabilities().has(dravel::ImageCapability::READ));
    EXPECT_FALSE(view->capabilities().has(dravel::ImageCapability::WRITE));
    // Comparing each call with itself checks that the same pointer comes back every time.
    EXPECT_EQ(view->properties(), view->properties());
    EXPECT_NE(view->properties(), nullptr);
    EXPECT_EQ(view->metadata(), view->metadata());
    EXPECT_EQ(view->metadata()->key(), "root");

    // Id 3 is where the typed add in OriginOnlyView put the origin extension, so the cast finds
    // it.
    EXPECT_NE(dravel::ViewOriginExtension::cast(view->extension(3)), nullptr);
    EXPECT_EQ(errorText([&] { view->extension(1); }), "Extension 1 not found");
    // The typed form stays reachable through the base and its missing-id error passes through.
    EXPECT_EQ(view->extension<dravel::ViewOriginExtension>(), view->viewOrigin());
    // The typed lookup of an unregistered class reports that class's id, 6 for LutExtension.
    EXPECT_EQ(errorText([&] { view->extension<dravel::LutExtension>(); }), "Extension 6 not found");
}

TEST(AbstractExtractorMultiTest, UnsetMetadataIsEmptyAndMissingExtensionsAreErrors)
{
    EmptyMultiView view;
    EXPECT_EQ(view.metadata(), nullptr);
    // With nothing set, metadata is null, capabilities are empty and every extension lookup
    // throws.
    EXPECT_TRUE(view.capabilities().empty());
    EXPECT_EQ(errorText([&] { view.extension(3); }), "Extension 3 not found");
    EXPECT_EQ(errorText([&] { view.extension<dravel::LutExtension>(); }), "Extension 6 not found");
}

} // namespace
