// Tests of XMLHelper: required and optional attribute readers, and refused documents.
#include "XMLHelper.h"

#include "extractor_LogCapture.h"

#include <dravel/Error.h>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace pt = boost::property_tree;

namespace {

// The element <E .../> of a document whose root is E.
pt::ptree element(const std::string& attributes)
{
    // Attributes come back under the element's "<xmlattr>" child, as property_tree stores them.
    return XMLHelper::parseXml("<E " + attributes + "/>").get_child("E");
}

// Returns the error text, or "no error" when the read succeeds, so tests can compare messages
// directly.
std::string requiredIntegerError(const std::string& attributes, const std::string& name)
{
    auto e = element(attributes);
    try {
        XMLHelper::getAttributeIntegerValue(e, name);
    } catch (const dravel::Error& error) {
        return error.what();
    }
    return "no error";
}

} // namespace

TEST(XmlHelperRequired, ReadsPresentAttributes)
{
    // Surrounding spaces are accepted, and the largest uint64_t value still converts.
    auto e = element(R"(Name="plane one" SizeX=" 12 " Big="18446744073709551615")");
    EXPECT_EQ(XMLHelper::getAttributeStringValue(e, "Name"), "plane one");
    EXPECT_EQ(XMLHelper::getAttributeIntegerValue(e, "SizeX"), 12u);
    EXPECT_EQ(XMLHelper::getAttributeIntegerValue(e, "Big"), std::numeric_limits<uint64_t>::max());
}

TEST(XmlHelperRequired, MissingAttributeOrAttributesNameTheMissingNode)
{
    EXPECT_EQ(requiredIntegerError(R"(SizeX="3")", "SizeC"), "Invalid XML data: missing section - No such node (SizeC)");
    // With no attribute at all, the missing node reported is the "<xmlattr>" child itself rather
    // than the requested name.
    EXPECT_EQ(requiredIntegerError("", "SizeC"), "Invalid XML data: missing section - No such node (<xmlattr>)");

    auto bare = element("");
    try {
        XMLHelper::getAttributeStringValue(bare, "ID");
        FAIL() << "no error";
    } catch (const dravel::Error& error) {
        EXPECT_STREQ(error.what(), "Invalid XML data: missing section - No such node (<xmlattr>)");
    }
}

TEST(XmlHelperRequired, UnconvertibleOrNegativeIntegersAreInvalid)
{
    const std::string prefix = "Invalid XML data: missing section - ";
    // Trailing letters, hex, exponents, empty text, one above the uint64_t maximum and negative
    // numbers must all fail with the same message prefix.
    for (const std::string text : {"12abc", "0x10", "1e3", "", "18446744073709551616", "-1", "-9"}) {
        const auto message = requiredIntegerError("SizeX=\"" + text + "\"", "SizeX");
        EXPECT_EQ(message.rfind(prefix, 0), 0u) << text << ": " << message;
    }
    // A minus sign on zero changes nothing.
    auto e = element(R"(SizeX="-0")");
    EXPECT_EQ(XMLHelper::getAttributeIntegerValue(e, "SizeX"), 0u);
}

TEST(XmlHelperOptional, IntegerFallsBackToTheDefault)
{
    struct Case {
        std::string attributes;
        uint64_t expected;
    };
    // The default 7 comes back for every absent, unconvertible or negative value, while a leading
    // plus sign and "-0" convert.
    const Case cases[] = {
        {R"(N=" 12 ")", 12},   {R"(N="+5")", 5},       {R"(N="12abc")", 7}, {R"(N="0x10")", 7},
        {R"(N="1e3")", 7},     {R"(N="")", 7},         {R"(M="3")", 7},     {"", 7},
        {R"(N="-1")", 7},      {R"(N="-0")", 0},
        {R"(N="18446744073709551615")", std::numeric_limits<uint64_t>::max()},
    };
    for (const auto& c : cases) {
        auto e = element(c.attributes);
        EXPECT_EQ(XMLHelper::getOptionalAttributeIntegerValue(e, "N", 7), c.expected) << c.attributes;
    }
}

TEST(XmlHelperOptional, NegativeIntegerIsWarnedAbout)
{
    LogCapture log(linkedPluginLogger());
    auto e = element(R"(N="-3")");
    EXPECT_EQ(XMLHelper::getOptionalAttributeIntegerValue(e, "N", 1), 1u);
    // A negative value gives the default and logs exactly one warning.
    EXPECT_EQ(log.countLevel("warning"), 1);
}

TEST(XmlHelperOptional, DoubleFallsBackToTheDefault)
{
    struct Case {
        std::string attributes;
        double expected;
    };
    // Whitespace around a number is accepted; "nan" is not taken as a value and gives the default.
    const Case cases[] = {
        {R"(D="1.5e-9")", 1.5e-9}, {R"(D=" -2.25 ")", -2.25}, {R"(D="abc")", 4.0},
        {R"(D="nan")", 4.0},       {R"(X="1")", 4.0},         {"", 4.0},
    };
    for (const auto& c : cases) {
        auto e = element(c.attributes);
        EXPECT_DOUBLE_EQ(XMLHelper::getOptionalAttributeDoubleValue(e, "D", 4.0), c.expected) << c.attributes;
    }
}

TEST(XmlHelperOptional, BoolIsTrueOnlyForTheExactText)
{
    struct Case {
        std::string attributes;
        bool defaultValue;
        bool expected;
    };
    // Only the exact text "true" reads as true; any other present text gives false even when the
    // default is true, and only an absent attribute gives the default.
    const Case cases[] = {
        {R"(B="true")", false, true}, {R"(B="True")", true, false}, {R"(B="1")", true, false},
        {R"(B="yes")", true, false},  {R"(B="")", true, false},     {R"(C="true")", true, true},
        {R"(C="true")", false, false}, {"", true, true},
    };
    for (const auto& c : cases) {
        auto e = element(c.attributes);
        EXPECT_EQ(XMLHelper::getOptionalAttributeBoolValue(e, "B", c.defaultValue), c.expected) << c.attributes;
    }
}

TEST(XmlHelperOptional, StringLeavesTheReceiverAloneWhenAbsent)
{
    auto e = element(R"(unit="nm")");
    std::string value = "before";
    // Absence returns false and leaves the receiver as it was.
    EXPECT_FALSE(XMLHelper::getOptionalAttributeStringValue(e, "other", value));
    EXPECT_EQ(value, "before");
    EXPECT_TRUE(XMLHelper::getOptionalAttributeStringValue(e, "unit", value));
    EXPECT_EQ(value, "nm");

    // The usual OME form <TiffData/>: no attribute at all is not an error.
    auto bare = element("");
    EXPECT_FALSE(XMLHelper::getOptionalAttributeStringValue(bare, "unit", value));
    EXPECT_EQ(value, "nm");
}

TEST(XmlHelperParse, RefusesMalformedAndTooDeepDocuments)
{
    EXPECT_THROW(XMLHelper::parseXml("<a><b></a>"), pt::xml_parser_error);
    std::string deep;
    // 100000 nested opening tags: the depth is refused with dravel::Error, while malformed text
    // above surfaces as the parser's own error type.
    for (int i = 0; i < 100000; ++i)
        deep += "<a>";
    EXPECT_THROW(XMLHelper::parseXml(deep), dravel::Error);
}
