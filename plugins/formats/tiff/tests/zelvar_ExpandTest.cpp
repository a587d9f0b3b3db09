// Tests of the expand_zelvar option: the ZELVAR metadata node of each frame with the XML.
#include "OstrikTiffFrameExtractor.h"
#include "StandardTiffFrameExtractor.h"
#include "TiffExtractor.h"
#include "TiffHandle.h"
#include "ZelvarTiffFrameExtractor.h"

#include "extractor_LogCapture.h"
#include "zelvar_Fixtures.h"

#include <dravel/MetadataNode.h>
#include <dravel/VariantDataValue.h>
#include <sorvex/OptionMap.h>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

using namespace zelvar_test;

namespace {

// Collects the keys of a node's direct children in iteration order, so the tests can check which
// child comes first and last as well as which are present.
std::vector<std::string> childKeys(const std::shared_ptr<const dravel::MetadataNode>& node)
{
    std::vector<std::string> keys;
    for (const auto& child : *node)
        keys.push_back(child->key());
    return keys;
}

// The two frames' XML differs only inside BinaryResult, so a frame that got the other directory's
// XML fails the RAW comparison.
const std::string XML_FRAME_0 = zelvarXml(R"(<PixelSize><X unit="m">2</X><Y unit="m">3</Y></PixelSize>)");
const std::string XML_FRAME_1 = zelvarXml(R"(<PixelSize><X unit="nm">4</X><Y unit="nm">4</Y></PixelSize>)");

// Three directories: two with Zelvar XML, the last without tag 34683.
std::string writeZelvarFile(const TempDir& dir)
{
    const auto path = dir.file("zelvar.tif");
    Directory first;
    first.zelvarXml = XML_FRAME_0;
    Directory second;
    second.zelvarXml = XML_FRAME_1;
    writeTiff(path, {first, second, Directory{}});
    return path;
}

// Expects TIFF to come first and ZELVAR last under the root, the XML to move out of the TIFF node
// into ZELVAR/RAW byte for byte, and EXPANDED to hold exactly one parsed Metadata element; ZELVAR
// and EXPANDED have children but no value of their own.
void expectExpanded(const std::shared_ptr<dravel::ImageView>& frame, const std::string& xml)
{
    const auto root = frame->metadata();
    ASSERT_TRUE(root);
    EXPECT_EQ(childKeys(root).front(), "TIFF");
    EXPECT_EQ(childKeys(root).back(), "ZELVAR");
    EXPECT_FALSE(root->child("TIFF")->hasChild("ZELVARMetadataXML"));

    const auto zelvar = root->child("ZELVAR");
    EXPECT_FALSE(zelvar->value());
    EXPECT_EQ(childKeys(zelvar), (std::vector<std::string>{"RAW", "EXPANDED"}));
    EXPECT_EQ(dravel::VariantDataValueConverter::toString(zelvar->child("RAW")->value()), xml);
    const auto expanded = zelvar->child("EXPANDED");
    EXPECT_FALSE(expanded->value());
    ASSERT_EQ(expanded->childCount(), 1u);
    EXPECT_EQ(expanded->children().front()->key(), "Metadata");
}

// hasXml says whether the raw XML should still be under the TIFF node as ZELVARMetadataXML; either
// way no ZELVAR node may appear.
void expectNotExpanded(const std::shared_ptr<dravel::ImageView>& frame, bool hasXml)
{
    const auto root = frame->metadata();
    ASSERT_TRUE(root);
    EXPECT_FALSE(root->hasChild("ZELVAR"));
    EXPECT_EQ(root->child("TIFF")->hasChild("ZELVARMetadataXML"), hasXml);
}

} // namespace

TEST(ZelvarExpand, ExpandsTheXmlOfEachFrameWithTheTag)
{
    TempDir dir;
    const auto path = writeZelvarFile(dir);
    linkedPluginLogger();

    std::unique_ptr<TiffExtractor<ZelvarTiffFrameExtractor>> extractor;
    {
        // Frames built later read the extractor's own copy of the options.
        sorvex::OptionMap options;
        options.setBool("expand_zelvar", true);
        extractor = std::make_unique<TiffExtractor<ZelvarTiffFrameExtractor>>(std::make_shared<TiffHandle>(path, "r"), options);
    }
    // Frame index follows directory index: frame 0 must carry XML_FRAME_0 and frame 1 XML_FRAME_1.
    expectExpanded(extractor->frame(0), XML_FRAME_0);
    expectExpanded(extractor->frame(1), XML_FRAME_1);
    // A directory without the tag has nothing to expand.
    expectNotExpanded(extractor->frame(2), false);
}

TEST(ZelvarExpand, OnlyZelvarFramesAskedForItExpand)
{
    TempDir dir;
    const auto path = writeZelvarFile(dir);
    linkedPluginLogger();

    sorvex::OptionMap off;
    off.setBool("expand_zelvar", false);
    sorvex::OptionMap on;
    on.setBool("expand_zelvar", true);

    // The std::type_identity tag lets one lambda build a TiffExtractor of any frame extractor
    // type; the frame it returns is used after that extractor has been destroyed.
    const auto firstFrame = [&](auto tag, const sorvex::OptionMap& options) {
        using Frame = typename decltype(tag)::type;
        TiffExtractor<Frame> extractor(std::make_shared<TiffHandle>(path, "r"), options);
        return extractor.frame(0);
    };
    // A missing key and an explicit false both keep the XML as a TIFF entry, and the Ostrik and
    // standard extractors ignore the option even when it is true.
    expectNotExpanded(firstFrame(std::type_identity<ZelvarTiffFrameExtractor>{}, sorvex::OptionMap()), true);
    expectNotExpanded(firstFrame(std::type_identity<ZelvarTiffFrameExtractor>{}, off), true);
    expectNotExpanded(firstFrame(std::type_identity<OstrikTiffFrameExtractor>{}, on), true);
    expectNotExpanded(firstFrame(std::type_identity<StandardTiffFrameExtractor>{}, on), true);
}

// Latin-1 without a declaration reads as its characters, an undeclared entity as its literal text;
// RAW keeps the bytes as stored.
TEST(ZelvarExpand, VendorXmlExpandsAsWritten)
{
    TempDir dir;
    const auto path = dir.file("vendor.tif");
    Directory directory;
    // A raw 0xE9 byte with no XML declaration, and the entity nbsp, which XML does not predefine.
    directory.zelvarXml = "<Metadata><User><Operator>Jos\xe9</Operator><Note>a&nbsp;b</Note></User></Metadata>";
    writeTiff(path, {directory});
    linkedPluginLogger();

    sorvex::OptionMap on;
    on.setBool("expand_zelvar", true);
    TiffExtractor<ZelvarTiffFrameExtractor> extractor(std::make_shared<TiffHandle>(path, "r"), on);
    const auto frame = extractor.frame(0);
    expectExpanded(frame, *directory.zelvarXml);
    // Yields "(none)" for a missing or valueless node, so a failed lookup shows up in the
    // assertion message instead of dereferencing null.
    const auto text = [&](const std::string& path) {
        const auto node = dravel::MetadataNodeHelper::getNode(frame->metadata(), "ZELVAR/EXPANDED/Metadata/User/" + path);
        return node && node->value() ? dravel::VariantDataValueConverter::toString(node->value()) : std::string("(none)");
    };
    // The single byte 0xE9 comes back as its two-byte UTF-8 form C3 A9.
    EXPECT_EQ(text("Operator"), "Jos\xc3\xa9");
    EXPECT_EQ(text("Note"), "a&nbsp;b");
}
