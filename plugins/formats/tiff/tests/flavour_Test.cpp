// Tests of TiffHandle::isOme and isZelvar: XML declaration, root element, malformed XML, XML limits, Zelvar over OME.
#include "TiffTestFiles.h"
#include "extractor_LogCapture.h"

#include "TiffHandle.h"
#include "TiffSelector.h"

#include <dravel/Error.h>
#include <dravel/MetadataNode.h>
#include <dravel/VariantDataValue.h>
#include <dravel/View.h>
#include <sorvex/OptionMap.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace tiff_test_files;

namespace {

// A declaration first, then an OME root element: the form the OME checks accept.
const std::string OME_XML = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><OME><Image/></OME>";
// The whole captured line, level prefix included, as LogCapture formats it with "level: message".
const std::string XML_INFO = "info: Image description field contains XML, non-standard TIFF suspected";

// Builds `levels` nested <a> elements after a declaration; each level adds "<a>" and "</a>", 7
// characters, hence the reserve. E.g. nested(2) ends "<a><a></a></a>".
std::string nested(std::size_t levels)
{
    std::string text = "<?xml version=\"1.0\"?>";
    text.reserve(levels * 7 + text.size());
    for (std::size_t i = 0; i < levels; ++i)
        text += "<a>";
    for (std::size_t i = 0; i < levels; ++i)
        text += "</a>";
    return text;
}

// Two directories, the texts in the first; the handle is left on the second.
std::shared_ptr<TiffHandle> fileWith(const TempDir& dir, std::optional<std::string> description,
                                     std::optional<std::string> zelvarXml)
{
    Directory first;
    // The optionals are captured by value because the lambda is stored in the Directory and runs
    // later, when writeTiff sets the tags of the first directory.
    first.setTags = [=](TIFF* tif) {
        if (description)
            TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, description->c_str());
        if (zelvarXml)
            TIFFSetField(tif, 34683, zelvarXml->c_str());
    };
    writeTiff(dir.file("flavour.tif"), {first, Directory{}});
    auto handle = std::make_shared<TiffHandle>(dir.file("flavour.tif"), "r");
    // Moving the handle to the second directory lets the tests check where isOme and isZelvar
    // leave it afterwards.
    EXPECT_TRUE(handle->selectDirectory(1));
    return handle;
}

} // namespace

TEST(TiffFlavour, omeNeedsAnXmlDeclarationFirstAndAnOmeRoot)
{
    // A leading space puts the declaration out of first place; another root is logged as XML but
    // is not OME; an OME root without a declaration is neither.
    const struct {
        std::optional<std::string> description;
        bool ome;
        bool logged;
    } cases[] = {
        {OME_XML, true, true},
        {" " + OME_XML, false, false},
        {"<?xml version=\"1.0\"?><Other/>", false, true},
        {"<OME/>", false, false},
        {std::nullopt, false, false},
    };
    for (const auto& c : cases) {
        TempDir dir;
        auto handle = fileWith(dir, c.description, std::nullopt);
        // The capture starts after the file is written and opened, so it counts only what isOme
        // logs.
        LogCapture log(linkedPluginLogger());
        EXPECT_EQ(handle->isOme(), c.ome) << c.description.value_or("(none)");
        EXPECT_EQ(log.count(XML_INFO), c.logged ? 1 : 0) << c.description.value_or("(none)");
        // After the query, both the handle's record and libtiff's current directory are back on
        // directory 0.
        EXPECT_EQ(handle->selectedDirectory(), 0u);
        EXPECT_EQ(TIFFCurrentDirectory(handle->tiff()), 0u);
    }
}

// A description that is not well-formed XML, or beyond the reader's limits, is not OME-XML: one
// warning, and the file is an ordinary TIFF.
TEST(TiffFlavour, omeAnswersNoWithAWarningForXmlItCannotRead)
{
    const std::string truncatedOme = OME_XML.substr(0, OME_XML.size() - 6);
    // Invalid UTF-8, two roots, an undeclared entity, an unclosed root, 200000 levels, 300 levels
    // inside OME, and 65 << 20 (68157440) spaces. replace(0, 21, ...) swaps the 21-character
    // declaration for the declaration plus an opening <OME>.
    const std::vector<std::string> descriptions = {
        "<?xml version=\"1.0\"?><info>25\xb0" "C</info>",
        "<?xml version=\"1.0\"?><info>a</info><info>b</info>",
        "<?xml version=\"1.0\"?><OME>&nbsp;<Image/></OME>",
        truncatedOme,
        nested(200000),
        nested(300).replace(0, 21, "<?xml version=\"1.0\"?><OME>") + "</OME>",
        "<?xml version=\"1.0\"?><OME>" + std::string(65 << 20, ' ') + "</OME>",
    };
    for (const auto& description : descriptions) {
        const std::string label = description.substr(0, 60);
        TempDir dir;
        auto handle = fileWith(dir, description, std::nullopt);
        LogCapture log(linkedPluginLogger());
        EXPECT_FALSE(handle->isOme()) << label;
        // Matched by prefix, as the parser's own reason follows the " - ".
        long warnings = 0;
        for (const std::string& line : log.lines())
            warnings += line.rfind("warning: ImageDescription is not read as OME-XML - ", 0) == 0;
        EXPECT_EQ(warnings, 1) << label;
    }
}

// The whole open: such a file gives its pages as plain TIFF frames, the description as written.
TEST(TiffFlavour, malformedXmlDescriptionsOpenAsTiff)
{
    // Through the selector, these descriptions must still give a two-frame multi-image whose first
    // frame keeps the description byte for byte.
    const std::string descriptions[] = {
        "<?xml version=\"1.0\"?><info>25\xb0" "C</info>",
        "<?xml version=\"1.0\"?><a/><b/>",
        "<?xml version=\"1.0\"?><info>1&nbsp;mm</info>",
        OME_XML.substr(0, OME_XML.size() - 6),
    };
    linkedPluginLogger();
    for (const auto& description : descriptions) {
        SCOPED_TRACE(description);
        TempDir dir;
        Directory first;
        first.setTags = [&](TIFF* tif) { TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, description.c_str()); };
        writeTiff(dir.file("described.tif"), {first, Directory{}});
        const auto multi = dravel::MultiImageViewProvider::toMultiImage(
            TiffSelector::select(dir.file("described.tif"), "TIFF", sorvex::OptionMap()));
        ASSERT_TRUE(multi);
        EXPECT_EQ(multi->frameCount(), 2u);
        const auto node = dravel::MetadataNodeHelper::getNode(multi->frame(0)->metadata(), "TIFF/ImageDescription");
        ASSERT_TRUE(node);
        EXPECT_EQ(dravel::VariantDataValueConverter::toString(node->value()), description);
    }
}

TEST(TiffFlavour, zelvarTellsTheRootElement)
{
    // A Metadata root is standard and a ZelvarImage root is the other type. Latin-1 text and
    // undeclared entities are accepted. Two roots, mismatched tags, a DOCTYPE with an entity
    // declaration or deep nesting give one warning and NOT_ZELVAR.
    const struct {
        std::optional<std::string> xml;
        TiffHandle::ZelvarImageType type;
        bool warned;
    } cases[] = {
        {"<?xml version=\"1.0\"?><Metadata><X/></Metadata>", TiffHandle::ZELVAR_STANDARD, false},
        {"<ZelvarImage/>", TiffHandle::OSTRIK_ZELVAR, false},
        {"<Other/>", TiffHandle::NOT_ZELVAR, false},
        {"<Metadata/><Metadata/>", TiffHandle::NOT_ZELVAR, true},
        {"<Metadata><BinaryResult></Metadata>", TiffHandle::NOT_ZELVAR, true},
        // Vendor XML as written: Latin-1 without a declaration, undeclared entities.
        {"<?xml version=\"1.0\"?><Metadata><Operator>Jos\xe9</Operator></Metadata>", TiffHandle::ZELVAR_STANDARD, false},
        {"<ZelvarImage><note>5&nbsp;&micro;m</note></ZelvarImage>", TiffHandle::OSTRIK_ZELVAR, false},
        {"<!DOCTYPE Metadata [<!ENTITY e \"x\">]><Metadata>&e;</Metadata>", TiffHandle::NOT_ZELVAR, true},
        {nested(200000), TiffHandle::NOT_ZELVAR, true},
        {std::nullopt, TiffHandle::NOT_ZELVAR, false},
    };
    for (const auto& c : cases) {
        TempDir dir;
        auto handle = fileWith(dir, std::nullopt, c.xml);
        LogCapture log(linkedPluginLogger());
        const std::string label = c.xml.value_or("(none)").substr(0, 60);
        EXPECT_EQ(handle->isZelvar(), c.type) << label;
        long warnings = 0;
        for (const std::string& line : log.lines())
            warnings += line.rfind("warning: ZELVARMetadataXML tag is not well formed - ", 0) == 0;
        EXPECT_EQ(warnings, c.warned ? 1 : 0) << label;
        // The query leaves libtiff's current directory on directory 0, not on the second one
        // fileWith selected.
        EXPECT_EQ(TIFFCurrentDirectory(handle->tiff()), 0u) << label;
    }
}

TEST(TiffFlavour, zelvarWinsOverOme)
{
    TempDir dir;
    // Both texts sit in the first directory; the Zelvar answer is checked first, and the OME
    // answer must still be true.
    auto handle = fileWith(dir, OME_XML, std::string("<Metadata/>"));
    EXPECT_EQ(handle->isZelvar(), TiffHandle::ZELVAR_STANDARD);
    EXPECT_TRUE(handle->isOme());
}
