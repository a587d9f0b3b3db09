// The XML reader shared by the host and the plug-ins: the tree it builds, the limits it keeps, lenient vendor XML.
#include <dravel/Error.h>
#include <sorvex/XmlParser.h>

#include <boost/property_tree/xml_parser.hpp>

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace pt = boost::property_tree;

namespace {

pt::ptree boostTree(const std::string& text, int flags)
{
    std::istringstream input(text);
    pt::ptree tree;
    pt::read_xml(input, tree, flags);
    return tree;
}

// Deepest element nesting of a tree, walked without recursion.
std::size_t elementDepth(const pt::ptree& root)
{
    std::size_t deepest = 0;
    std::vector<std::pair<const pt::ptree*, std::size_t>> pending{{&root, 0}};
    while (!pending.empty()) {
        const auto [tree, depth] = pending.back();
        pending.pop_back();
        deepest = std::max(deepest, depth);
        for (const auto& [key, child] : *tree)
            if (!key.empty() && key[0] != '<')
                pending.emplace_back(&child, depth + 1);
    }
    return deepest;
}

std::string nested(std::size_t levels, const std::string& inner = "")
{
    std::string text;
    for (std::size_t i = 0; i < levels; ++i)
        text += "<a>";
    text += inner;
    for (std::size_t i = 0; i < levels; ++i)
        text += "</a>";
    return text;
}

} // namespace

// The callers were written against Property Tree's own reader: well-formed documents give the very
// same tree, with comments kept or dropped.
TEST(CoreXmlParser, BuildsTheTreeOfPropertyTreesReader)
{
    const std::vector<std::string> documents = {
        "<a x=\"1\" y='2'>text</a>",
        "<a>\n  <b>1</b>\n  tail <c/> more </a>",
        "<a>  padded  </a>",
        "<!--top--><a><!-- in -->x<!--between-->y</a><!--after-->",
        "<a><![CDATA[ <b> ]]></a>",
        "<a> x <![CDATA[  ]]> y </a>",
        "<a t=\"&lt;&amp;&#65;&#x42;\">&gt;&quot;&apos;&#x263A;</a>",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><!DOCTYPE a [<!ELEMENT a ANY><!-- <b><b> -->]><?pi x?><a>1<?p?>2</a>",
        "<ome:OME xmlns:ome=\"urn:o\"><ome:Image ID=\"Image:0\"/><ome:Image ID=\"Image:1\">\n</ome:Image></ome:OME>",
        "<OME UUID=\"urn:uuid:1\"><Image><Pixels SizeX=\"3\"><TiffData IFD=\"0\"><UUID FileName=\"a b.tif\">\n"
        "  urn:uuid:1\n</UUID></TiffData><TiffData/></Pixels></Image></OME>",
    };
    for (const auto& document : documents) {
        EXPECT_EQ(sorvex::parseXml(document), boostTree(document, 0)) << document;
        EXPECT_EQ(sorvex::parseXml(document, sorvex::XmlComments::DROP),
                  boostTree(document, pt::xml_parser::no_comments))
            << document;
        // Lenient reading changes nothing in a well-formed document.
        EXPECT_EQ(sorvex::parseLenientXml(document), boostTree(document, 0)) << document;
    }
}

TEST(CoreXmlParser, RefusesMalformedDocumentsAndEntityDeclarations)
{
    const std::vector<std::string> documents = {
        "",
        "<a><b></a>",
        "<a>",
        "<a></b>",
        "<?xml version=\"1.0\"?><!x[><a/>",
        "<a>&undeclared;</a>",
        "<!DOCTYPE a [<!ENTITY e \"eeeeeeeeee\">]><a>&e;&e;</a>",
        "<!DOCTYPE a [<!ENTITY % p \"x\">]><a/>",
        "<a x='1' x='2'/>",
        "<a>25\xb0" "C</a>",
    };
    for (const auto& document : documents)
        EXPECT_THROW(sorvex::parseXml(document), pt::xml_parser_error) << document;

    try {
        sorvex::parseXml("<a>\n<b>\n</a>");
        FAIL() << "mismatched tags accepted";
    } catch (const pt::xml_parser_error& error) {
        EXPECT_EQ(error.line(), 3u);
        EXPECT_NE(std::string(error.what()).find("mismatched tag"), std::string::npos) << error.what();
    }
}

// Vendor XML: undeclared Latin-1 is decoded, an undeclared entity reference stays as its text.
TEST(CoreXmlParser, LenientReadingTakesVendorXmlAsWritten)
{
    const struct {
        std::string document;
        // The well-formed UTF-8 document that gives the same tree.
        std::string equivalent;
    } cases[] = {
        {"<a>25\xb0" "C</a>", "<a>25\xc2\xb0" "C</a>"},
        {"<?xml version=\"1.0\"?><a u='\xb5m'>Jos\xe9</a>", "<a u='\xc2\xb5m'>Jos\xc3\xa9</a>"},
        {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xe9</a>", "<a>\xc3\xa9</a>"},
        {"<a>Jos\xc3\xa9</a>", "<a>Jos\xc3\xa9</a>"},
        {"<a>1&nbsp;mm</a>", "<a>1&amp;nbsp;mm</a>"},
        {"<a u=\"&micro;m\" v='&deg;&gt;'>&lt;&#65;&nbsp;&x.y-z;</a>",
         "<a u=\"&amp;micro;m\" v='&amp;deg;&gt;'>&lt;&#65;&amp;nbsp;&amp;x.y-z;</a>"},
        {"<a>\xe9&nbsp;</a>", "<a>\xc3\xa9&amp;nbsp;</a>"},
        // Comments, CDATA sections, instructions and declarations keep their text as it is.
        {"<a><!-- &nbsp; --><![CDATA[&nbsp;]]><?p &nbsp;?>&nbsp;</a>", "<a><!-- &nbsp; --><![CDATA[&nbsp;]]><?p &nbsp;?>&amp;nbsp;</a>"},
        {"<!DOCTYPE a [<!-- ' [ > -->]><a>&x;</a>", "<!DOCTYPE a [<!-- ' [ > -->]><a>&amp;x;</a>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sorvex::parseLenientXml(c.document), sorvex::parseXml(c.equivalent)) << c.document;

    const std::vector<std::string> refused = {
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>\xe9</a>",
        "\xef\xbb\xbf<a>\xe9</a>",
        "<!DOCTYPE a [<!ENTITY e \"eeee\">]><a>&e;</a>",
        "<a>R&D</a>",
        "<a/><b/>",
        "<a>",
    };
    for (const auto& document : refused)
        EXPECT_THROW(sorvex::parseLenientXml(document), pt::xml_parser_error) << document;

    // Across the pieces handed to the parser, and within the limits.
    std::string entities;
    for (int i = 0; i < 300000; ++i)
        entities += i % 2 ? "&nbsp;" : "\xe9";
    const auto tree = sorvex::parseLenientXml("<a>" + entities + "</a>");
    EXPECT_EQ(tree.get<std::string>("a").size(), 150000u * (6 + 2));
    EXPECT_THROW(sorvex::parseLenientXml("<a>" + entities + "</a>", sorvex::XmlComments::KEEP, {256, 1 << 20}),
                 dravel::Error);
    EXPECT_THROW(sorvex::parseLenientXml(nested(4, "&nbsp;"), sorvex::XmlComments::KEEP, {3, 1 << 20}), dravel::Error);
}

TEST(CoreXmlParser, LimitsHoldWhateverPrecedesTheNesting)
{
    const sorvex::XmlLimits limits{3, 1000};
    EXPECT_NO_THROW(sorvex::parseXml(nested(3), sorvex::XmlComments::KEEP, limits));
    EXPECT_THROW(sorvex::parseXml(nested(4), sorvex::XmlComments::KEEP, limits), dravel::Error);
    EXPECT_THROW(sorvex::parseXml(nested(3, "<br/>"), sorvex::XmlComments::KEEP, limits), dravel::Error);
    EXPECT_THROW(sorvex::parseXml("<a>" + std::string(1000, ' ') + "</a>", sorvex::XmlComments::KEEP, limits),
                 dravel::Error);

    // The texts that once hid a deep nesting from a pre-scan: each either fails to parse or is
    // refused for its depth, never parsed deeper than the limit.
    const std::string deep = nested(60000);
    for (const std::string prefix : {"<?xml version=\"1.0\"?><!x[>", "<!-- ", "<![CDATA[", "<?pi ",
                                     "<!DOCTYPE a [<!ELEMENT a ANY>]>", "<!DOCTYPE a [", "<r x='"}) {
        try {
            const auto tree = sorvex::parseXml(prefix + deep);
            EXPECT_LE(elementDepth(tree), sorvex::XmlLimits{}.maxDepth) << prefix;
        } catch (const pt::xml_parser_error&) {
        } catch (const dravel::Error&) {
        }
    }
    try {
        sorvex::parseXml("<!DOCTYPE a [<!ELEMENT a ANY>]>" + deep);
        FAIL() << "60000 levels accepted";
    } catch (const dravel::Error& error) {
        EXPECT_STREQ(error.what(), "XML nesting exceeds the limit of 256 levels");
    }
}

// Random documents mixing nesting with every construct whose content looks like markup: a
// well-formed one is accepted exactly when its true depth is within the limit, gives the tree of
// Property Tree's reader, and nothing accepted is ever deeper than the limit.
TEST(CoreXmlParser, AcceptedNestingNeverExceedsTheLimit)
{
    constexpr std::size_t LIMIT = 6;
    const sorvex::XmlLimits limits{LIMIT, 1 << 20};
    const std::vector<std::string> distractors = {
        "<!-- <x><x><x> -->", "<![CDATA[<x><x><x>]]>", "<?p <x><x>?>", "t &lt;x&gt; ", "\n  "};
    std::mt19937 random(20261214);
    for (int round = 0; round < 400; ++round) {
        std::string text = round % 3 == 0 ? "<?xml version=\"1.0\"?><!DOCTYPE r [<!-- <x><x> -->]>" : "";
        text += "<r>";
        std::size_t depth = 1;
        std::size_t deepest = 1;
        bool junk = false;
        const int steps = 5 + static_cast<int>(random() % 40);
        for (int step = 0; step < steps; ++step) {
            const auto choice = random() % 10;
            if (choice < 4) {
                text += "<e k='>'>";
                deepest = std::max(deepest, ++depth);
            } else if (choice < 6 && depth > 1) {
                text += "</e>";
                --depth;
            } else if (choice == 6) {
                text += "<s k='>'/>";
                deepest = std::max(deepest, depth + 1);
            } else if (choice == 9 && random() % 8 == 0) {
                text += random() % 2 ? "<!x[>" : "</q>";
                junk = true;
            } else {
                text += distractors[random() % distractors.size()];
            }
        }
        for (; depth > 1; --depth)
            text += "</e>";
        text += "</r>";

        try {
            const auto tree = sorvex::parseXml(text, sorvex::XmlComments::KEEP, limits);
            EXPECT_LE(elementDepth(tree), LIMIT) << text;
            EXPECT_FALSE(junk) << text;
            EXPECT_LE(deepest, LIMIT) << text;
            EXPECT_EQ(tree, boostTree(text, 0)) << text;
            EXPECT_EQ(sorvex::parseLenientXml(text, sorvex::XmlComments::KEEP, limits), tree) << text;
        } catch (const dravel::Error&) {
            EXPECT_GT(deepest, LIMIT) << text;
        } catch (const pt::xml_parser_error& error) {
            EXPECT_TRUE(junk) << text << ": " << error.what();
        }
    }
}
