// Tests of OptionMap, PluginVersion parsing, PluginLibrary load failures and Zelvar XML parsing.
#include <dravel/Error.h>
#include <sorvex/OptionMap.h>
#include <sorvex/PluginLibrary.h>
#include <sorvex/PluginVersion.h>
#include <sorvex/ZelvarMetadataHelper.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

using sorvex::OptionMap;
using sorvex::PluginVersion;

TEST(CoreOptionMap, CopiesAreDeep)
{
    auto original = std::make_unique<OptionMap>();
    original->setBool("expand_zelvar", true);
    original->setIntArray("tileSize", {256, 128});
    const OptionMap copy(*original);
    original->setBool("expand_zelvar", false);
    original->setIntArray("tileSize", {16});
    // Destroying the original before reading the copy shows that the copy holds its own storage.
    original.reset();

    EXPECT_TRUE(copy.getBool("expand_zelvar"));
    ASSERT_EQ(copy.count("tileSize"), 2u);
    // Index 1 is the 128 from the first list, not from the later {16}.
    EXPECT_EQ(copy.getIntPtr("tileSize")[1], 128);

    OptionMap assigned;
    assigned = copy;
    // Moving takes the storage, which leaves assigned with none.
    OptionMap moved(std::move(assigned));
    EXPECT_TRUE(moved.getBool("expand_zelvar"));
    EXPECT_FALSE(assigned.has("expand_zelvar")); // NOLINT(bugprone-use-after-move): a moved-from map reads as empty
}

TEST(CoreOptionMap, GettersConvertOrRefuse)
{
    OptionMap options;
    options.setInt("quality", 80);
    options.setString("compression", "LZW");
    options.setFloat("alpha", 0.5);
    options.setBool("lossless", true);

    // Allowed conversions: integer to double and to bool, bool to integer, and a single integer
    // through getIntPtr.
    EXPECT_DOUBLE_EQ(options.getFloat("quality"), 80.0);
    EXPECT_TRUE(options.getBool("quality"));
    EXPECT_EQ(options.getInt("lossless"), 1);
    EXPECT_EQ(*options.getIntPtr("quality"), 80);
    EXPECT_EQ(options.count("quality"), 1u);
    EXPECT_EQ(options.count("absent"), 0u);
    EXPECT_EQ(options.getString("compression"), "LZW");

    // In order: absent key, integer as string, string as integer, double as integer, bool as
    // double, double as integer array; each must throw InvalidArgument.
    const std::vector<std::function<void()>> refusals = {
        [&] { options.getBool("absent"); },        [&] { options.getString("quality"); },
        [&] { options.getInt("compression"); },    [&] { options.getInt("alpha"); },
        [&] { options.getFloat("lossless"); },     [&] { options.getIntPtr("alpha"); },
    };
    for (std::size_t i = 0; i < refusals.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_THROW(refusals[i](), dravel::InvalidArgument);
    }
}

TEST(CoreOptionMap, SetFromText)
{
    OptionMap options;
    options.setFromText("a", "true");
    options.setFromText("b", "-12");
    options.setFromText("c", "0.25");
    // Both number parses stop at the comma without consuming the whole text, so this becomes a
    // two-element list.
    options.setFromText("d", "256, 128");
    options.setFromText("e", "JPEG");
    EXPECT_TRUE(options.getBool("a"));
    EXPECT_EQ(options.getInt("b"), -12);
    EXPECT_DOUBLE_EQ(options.getFloat("c"), 0.25);
    EXPECT_EQ(options.count("d"), 2u);
    EXPECT_EQ(options.getString("e"), "JPEG");
}

TEST(CorePluginVersion, ParsesDottedTextAndNeverThrows)
{
    struct Case {
        const char* text;
        PluginVersion expected;
    };
    const Case cases[] = {
        {"4.2.0", {4, 2, 0}},  {"1.0.0", {1, 0, 0}}, {"2.2", {2, 2, 0}},          {"", {0, 0, 0}},
        {"x.1.2", {0, 1, 2}},  {"1.2.3.4", {1, 2, 3}}, {"99999999999.1.1", {0, 1, 1}}, {"-1.2.3", {0, 2, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(PluginVersion(c.text), c.expected);
    }
    EXPECT_EQ(PluginVersion(static_cast<const char*>(nullptr)), PluginVersion());
    EXPECT_EQ(PluginVersion(std::string("2.2.0")).toString(), "2.2.0");
    EXPECT_LT(PluginVersion(1, 9, 9), PluginVersion(2, 0, 0));
    EXPECT_GE(PluginVersion(2, 0, 1), PluginVersion(2, 0, 0));
    // Checked at compile time: the constructor is declared noexcept.
    EXPECT_TRUE(noexcept(PluginVersion("1.0.0")));
}

TEST(CorePluginLibrary, MissingLibraryIsAnErrorWithTheLoaderReason)
{
    try {
        sorvex::PluginLibrary library("/nonexistent/libsorvex-none.so");
        FAIL() << "loaded a missing library";
    } catch (const dravel::Error& e) {
        const std::string message = e.what();
        EXPECT_NE(message.find("/nonexistent/libsorvex-none.so"), std::string::npos) << message;
        // Expects the loader's reason from dlerror to be part of the message.
        EXPECT_NE(message.find("No such file"), std::string::npos) << message;
    }
}

TEST(CoreZelvarXml, ElementsTextsAndAttributesBecomeOneTree)
{
    // The declaration and the comment are dropped, and the root has one attribute and two Scaling
    // elements, the second of them empty.
    const auto root = sorvex::ZelvarMetadataHelper::parseZelvarMetadataXML(
        "<?xml version=\"1.0\"?>\n<Metadata version=\"2\"><!-- note -->\n"
        "  <Scaling><X unit=\"um\"> 0.5 </X><Y>0.25</Y></Scaling><Scaling/></Metadata>");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->key(), "Metadata");
    // The children are @version, Scaling and Scaling, so the attribute comes first.
    ASSERT_EQ(root->childCount(), 3u);
    EXPECT_EQ(root->children()[0]->key(), "@version");
    EXPECT_EQ(dravel::VariantDataValueConverter::toString(root->children()[0]->value()), "2");
    EXPECT_EQ(root->children()[2]->key(), "Scaling");

    auto x = dravel::MetadataNodeHelper::getNode(root, "Scaling/X");
    ASSERT_NE(x, nullptr);
    // The text " 0.5 " is trimmed before it becomes the value.
    EXPECT_DOUBLE_EQ(dravel::VariantDataValueConverter::toDouble(x->value()), 0.5);
    EXPECT_EQ(dravel::VariantDataValueConverter::toString(x->child("@unit")->value()), "um");
    // The root holds only blanks between its children, so it gets no value.
    EXPECT_EQ(root->value(), nullptr);
}

TEST(CoreZelvarXml, MalformedOrOversizedXmlIsRefused)
{
    EXPECT_THROW(sorvex::ZelvarMetadataHelper::parseZelvarMetadataXML("<Metadata><X></Metadata>"), dravel::Error);
    // Unclosed <X> fails in the parser, and the empty text has no root element.
    EXPECT_THROW(sorvex::ZelvarMetadataHelper::parseZelvarMetadataXML(""), dravel::Error);

    std::string deep;
    for (int i = 0; i < 300; ++i) deep += "<a>";
    for (int i = 0; i < 300; ++i) deep += "</a>";
    // 300 nested levels are expected to exceed the nesting limit enforced by the parse.
    EXPECT_THROW(sorvex::ZelvarMetadataHelper::parseZelvarMetadataXML(deep), dravel::Error);
}
