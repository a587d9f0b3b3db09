// Tests of Zelvar and Ostrik calibrations from their XML (vendor XML as written), the tag calibration kept on errors.
#include "OstrikTiffFrameExtractor.h"
#include "StandardTiffFrameExtractor.h"
#include "TiffExtractor.h"
#include "TiffHandle.h"
#include "TiffSelector.h"
#include "ZelvarTiffFrameExtractor.h"

#include "extractor_LogCapture.h"
#include "zelvar_Fixtures.h"

#include <dravel/Properties.h>
#include <dravel/Vector.h>
#include <dravel/View.h>
#include <sorvex/OptionMap.h>

#include <boost/property_tree/xml_parser.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace zelvar_test;

namespace {

// These texts are matched as the start of captured log lines, so they must agree with the logged
// text exactly.
const std::string PARSING_WARNING = "warning: Problem occured during ZelvarXmlMetadata parsing - ";
const std::string UNIT_WARNING = "warning: Units for X and Y axes are different. Ignore the Y axis unit";
const std::string POWER_WARNING = "warning: UnitPrefixPower different of 1 not supported - ignored";

// The three calibration values a case compares: spacing, origin and unit.
struct Calibration {
    dravel::Vector3d spacing;
    dravel::Vector3d origin;
    std::string unit;
};

Calibration calibrationOf(const std::shared_ptr<dravel::ImageView>& frame)
{
    const auto& c = frame->properties()->calibration();
    return {c.spacing(), c.origin(), c.unit()};
}

// The frame extractor is chosen directly, bypassing TiffSelector, so each XML flavour is parsed
// whatever the file's detected flavour would be.
template <typename FRAME>
Calibration frameCalibration(const std::string& path, uint64_t index = 0)
{
    TiffExtractor<FRAME> extractor(std::make_shared<TiffHandle>(path, "r"));
    return calibrationOf(extractor.frame(index));
}

// What the resolution tags of a fixture directory give (2 and 4 pixels per cm).
Calibration tagCalibration()
{
    TempDir dir;
    const auto path = dir.file("plain.tif");
    writeTiff(path, {Directory{}});
    return frameCalibration<StandardTiffFrameExtractor>(path);
}

// Spacing and origin components are compared with EXPECT_DOUBLE_EQ, and units as exact strings.
void expectCalibration(const Calibration& actual, const Calibration& expected, const std::string& label)
{
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_DOUBLE_EQ(actual.spacing[i], expected.spacing[i]) << label << " spacing " << i;
        EXPECT_DOUBLE_EQ(actual.origin[i], expected.origin[i]) << label << " origin " << i;
    }
    EXPECT_EQ(actual.unit, expected.unit) << label;
}

// The warnings are message prefixes, and their count must equal the number of warnings logged, so
// an empty list means no warning at all.
struct Case {
    std::string label;
    std::string xml;
    // Empty parts of the expectation take the calibration of the resolution tags.
    std::optional<dravel::Vector3d> spacing;
    std::optional<std::string> unit;
    std::optional<dravel::Vector3d> origin;
    std::vector<std::string> warnings;
};

template <typename FRAME>
void runCases(const std::vector<Case>& cases)
{
    // The tag calibration is computed once; the unit check guards every fallback expectation built
    // from it.
    const auto fromTags = tagCalibration();
    ASSERT_EQ(fromTags.unit, "cm");
    auto logger = linkedPluginLogger();
    for (const auto& c : cases) {
        TempDir dir;
        const auto path = dir.file("calibrated.tif");
        Directory directory;
        directory.zelvarXml = c.xml;
        writeTiff(path, {directory});

        // The capture starts after writing the file, so the warning count covers only this case's
        // frame open.
        LogCapture log(logger);
        const auto actual = frameCalibration<FRAME>(path);
        expectCalibration(actual,
                          {c.spacing.value_or(fromTags.spacing), c.origin.value_or(fromTags.origin), c.unit.value_or(fromTags.unit)},
                          c.label);
        EXPECT_EQ(log.countLevel("warning"), long(c.warnings.size())) << c.label;
        for (const auto& warning : c.warnings) {
            const auto lines = log.lines();
            EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(warning, 0) == 0; }))
                << c.label << ": no " << warning;
        }
    }
}

} // namespace

TEST(ZelvarCalibration, ReadsPixelSizeAndOffset)
{
    const std::string size = R"(<PixelSize><X unit="m">1.5e-9</X><Y unit="m">1.5e-9</Y></PixelSize>)";
    // With differing units, Y keeps its number but not its unit: X = 2 m and Y = 3 nm give spacing
    // {2, 3, 1} in m; an offset alone sets the origin and leaves spacing and unit to the tags.
    runCases<ZelvarTiffFrameExtractor>({
        {"full", zelvarXml(size), dravel::Vector3d{1.5e-9, 1.5e-9, 1.0}, "m", std::nullopt, {}},
        {"with offset", zelvarXml(size + "<Offset><X>10.5</X><Y>-3</Y></Offset>"), dravel::Vector3d{1.5e-9, 1.5e-9, 1.0}, "m",
         dravel::Vector3d{10.5, -3.0, 0.0}, {}},
        {"offset only", zelvarXml("<Offset><X>1</X><Y>2</Y></Offset>"), std::nullopt, std::nullopt,
         dravel::Vector3d{1.0, 2.0, 0.0}, {}},
        {"no binary result", "<Metadata><Other/></Metadata>", std::nullopt, std::nullopt, std::nullopt, {}},
        {"units differ", zelvarXml(R"(<PixelSize><X unit="m">2</X><Y unit="nm">3</Y></PixelSize>)"),
         dravel::Vector3d{2.0, 3.0, 1.0}, "m", std::nullopt, {UNIT_WARNING}},
        {"other attributes but no unit", zelvarXml(R"(<PixelSize><X kind="a">2</X><Y kind="b">3</Y></PixelSize>)"),
         dravel::Vector3d{2.0, 3.0, 1.0}, "", std::nullopt, {}},
    });
}

TEST(ZelvarCalibration, UnitPrefixPowerIsOnlyWarnedAbout)
{
    const auto withPower = [](const std::string& power) {
        return zelvarXml(R"(<PixelSize><X unit="m" unitPrefixPower=")" + power + R"(">2</X><Y unit="m">3</Y></PixelSize>)");
    };
    const dravel::Vector3d spacing{2.0, 3.0, 1.0};
    // A power other than 1 is warned about but not applied: X stays 2 with power 3, and unreadable
    // text leaves the default 1 without a warning.
    runCases<ZelvarTiffFrameExtractor>({
        {"power 3", withPower("3"), spacing, "m", std::nullopt, {POWER_WARNING}},
        {"power 1", withPower("1"), spacing, "m", std::nullopt, {}},
        {"power not a number", withPower("abc"), spacing, "m", std::nullopt, {}},
        // A negative power is not a number of this kind: the default 1 stands, after its own warning.
        {"negative power", withPower("-1"), spacing, "m", std::nullopt, {"warning: Negative value"}},
    });
}

TEST(ZelvarCalibration, ErrorInTheXmlKeepsTheTagCalibration)
{
    // Any error drops the whole XML calibration, including an offset that parsed correctly, so
    // spacing, unit and origin all fall back to the tags.
    runCases<ZelvarTiffFrameExtractor>({
        {"no Y", zelvarXml(R"(<PixelSize><X unit="m">2</X></PixelSize><Offset><X>1</X><Y>2</Y></Offset>)"), std::nullopt,
         std::nullopt, std::nullopt, {PARSING_WARNING + "No such node (Y)"}},
        {"X not a number", zelvarXml(R"(<PixelSize><X unit="m">two</X><Y unit="m">3</Y></PixelSize>)"), std::nullopt,
         std::nullopt, std::nullopt, {PARSING_WARNING + "conversion of data to type"}},
        // A size without any attribute has no unit: the whole XML calibration is dropped.
        {"X without attributes", zelvarXml(R"(<PixelSize><X>2</X><Y unit="m">3</Y></PixelSize><Offset><X>1</X><Y>2</Y></Offset>)"),
         std::nullopt, std::nullopt, std::nullopt, {PARSING_WARNING + "No such node (<xmlattr>)"}},
        {"Y without attributes", zelvarXml(R"(<PixelSize><X unit="m">2</X><Y>3</Y></PixelSize>)"), std::nullopt,
         std::nullopt, std::nullopt, {PARSING_WARNING + "No such node (<xmlattr>)"}},
        {"offset without Y", zelvarXml(R"(<PixelSize><X unit="m">2</X><Y unit="m">3</Y></PixelSize><Offset><X>1</X></Offset>)"),
         std::nullopt, std::nullopt, std::nullopt, {PARSING_WARNING + "No such node (Y)"}},
    });
}

// Vendor XML as acquisition programs write it: Latin-1 without saying so, HTML entities.
TEST(ZelvarCalibration, VendorXmlKeepsItsCalibration)
{
    const std::string size = R"(<PixelSize><X unit="m">2</X><Y unit="m">3</Y></PixelSize>)";
    // The operator name holds raw single bytes above 0x7F that are invalid as UTF-8, with no
    // encoding declared.
    const std::string operatorName = "<User><Operator>Jos\xe9 M\xfcller</Operator></User>";
    runCases<ZelvarTiffFrameExtractor>({
        {"Latin-1 operator", "<?xml version=\"1.0\"?><Metadata>" + operatorName + "<BinaryResult>" + size +
                                 "</BinaryResult></Metadata>",
         dravel::Vector3d{2.0, 3.0, 1.0}, "m", std::nullopt, {}},
        {"entities", zelvarXml("<Note>1&nbsp;px = 2&micro;m at 20&deg;C</Note>" + size), dravel::Vector3d{2.0, 3.0, 1.0}, "m",
         std::nullopt, {}},
        {"entity in the unit", zelvarXml(R"(<PixelSize><X unit="&micro;m">2</X><Y unit="&micro;m">3</Y></PixelSize>)"),
         dravel::Vector3d{2.0, 3.0, 1.0}, "&micro;m", std::nullopt, {}},
    });
    // The Ostrik unit's single byte 0xB5 comes back as the two-byte UTF-8 sequence C2 B5, while
    // the Zelvar entity in the unit above is kept as literal text.
    runCases<OstrikTiffFrameExtractor>({
        {"Latin-1 unit", ostrikXml("<pixelWidth unit=\"\xb5m\">0.5</pixelWidth><pixelHeight unit=\"\xb5m\">0.5</pixelHeight>"),
         dravel::Vector3d{0.5, 0.5, 1.0}, "\xc2\xb5m", std::nullopt, {}},
    });
}

// The whole open, flavour test included: the two kinds of vendor XML stay Zelvar files.
TEST(ZelvarCalibration, VendorXmlOpensAsZelvar)
{
    // Unlike runCases, these documents go through TiffSelector, so flavour detection must pick the
    // Zelvar extractor for spacing and unit to come from the XML.
    const std::string size = R"(<PixelSize><X unit="m">2</X><Y unit="m">3</Y></PixelSize>)";
    const std::string documents[] = {
        "<?xml version=\"1.0\"?><Metadata><User><Operator>Fran\xe7oise</Operator></User><BinaryResult>" + size +
            "</BinaryResult></Metadata>",
        zelvarXml("<Note>a&nbsp;b</Note>" + size),
    };
    auto logger = linkedPluginLogger();
    for (const auto& xml : documents) {
        SCOPED_TRACE(xml);
        TempDir dir;
        const auto path = dir.file("vendor.tif");
        Directory directory;
        directory.zelvarXml = xml;
        writeTiff(path, {directory});
        LogCapture log(logger);
        const auto frame = dravel::ImageViewProvider::toImage(TiffSelector::select(path, "TIFF", sorvex::OptionMap()));
        ASSERT_TRUE(frame);
        // The origin stays the tag origin, since these documents carry no offset.
        expectCalibration(calibrationOf(frame), {{2.0, 3.0, 1.0}, tagCalibration().origin, "m"}, "vendor");
        EXPECT_EQ(log.countLevel("warning"), 0);
    }
}

TEST(OstrikCalibration, ReadsPixelWidthHeightAndSamplePosition)
{
    const std::string size = R"(<pixelWidth unit="um">0.5</pixelWidth><pixelHeight unit="um">0.25</pixelHeight>)";
    const std::string position = "<samplePosition><x>10</x><y>20</y></samplePosition>";
    runCases<OstrikTiffFrameExtractor>({
        {"full", ostrikXml(size + position), dravel::Vector3d{0.5, 0.25, 1.0}, "um", dravel::Vector3d{10.0, 20.0, 0.0}, {}},
        {"width only", ostrikXml(R"(<pixelWidth unit="um">0.5</pixelWidth>)" + position), std::nullopt, std::nullopt,
         dravel::Vector3d{10.0, 20.0, 0.0}, {}},
        {"units differ", ostrikXml(R"(<pixelWidth unit="um">0.5</pixelWidth><pixelHeight unit="nm">7</pixelHeight>)"),
         dravel::Vector3d{0.5, 7.0, 1.0}, "um", std::nullopt, {UNIT_WARNING}},
        {"no attributes at all", ostrikXml("<pixelWidth>0.5</pixelWidth><pixelHeight>0.5</pixelHeight>"),
         dravel::Vector3d{0.5, 0.5, 1.0}, "", std::nullopt, {}},
        {"upper-case position", ostrikXml(size + "<samplePosition><X>10</X><Y>20</Y></samplePosition>"), std::nullopt,
         std::nullopt, std::nullopt, {PARSING_WARNING + "No such node (x)"}},
        {"height not a number", ostrikXml(R"(<pixelWidth unit="um">0.5</pixelWidth><pixelHeight unit="um">x</pixelHeight>)"),
         std::nullopt, std::nullopt, std::nullopt, {PARSING_WARNING}},
    });
}

// Four directories: Zelvar XML in m, Zelvar XML in nm, no XML, and malformed XML, each read
// through both extractors.
TEST(ZelvarCalibration, EachFrameReadsItsOwnDirectory)
{
    TempDir dir;
    const auto path = dir.file("frames.tif");
    Directory first;
    first.zelvarXml = zelvarXml(R"(<PixelSize><X unit="m">2</X><Y unit="m">3</Y></PixelSize>)");
    Directory second;
    second.zelvarXml = zelvarXml(R"(<PixelSize><X unit="nm">5</X><Y unit="nm">6</Y></PixelSize>)");
    Directory withoutTag;
    Directory malformed;
    malformed.zelvarXml = "<Metadata><BinaryResult></Metadata>";
    writeTiff(path, {first, second, withoutTag, malformed});

    const auto fromTags = tagCalibration();
    auto logger = linkedPluginLogger();
    LogCapture log(logger);
    // Frames 0 and 1 are checked only with the Zelvar extractor; frames 2 and 3 must behave the
    // same under both.
    for (const bool ostrik : {false, true}) {
        SCOPED_TRACE(ostrik ? "Ostrik" : "Zelvar");
        const auto calibration = [&](uint64_t i) {
            return ostrik ? frameCalibration<OstrikTiffFrameExtractor>(path, i) : frameCalibration<ZelvarTiffFrameExtractor>(path, i);
        };
        if (!ostrik) {
            expectCalibration(calibration(0), {{2.0, 3.0, 1.0}, fromTags.origin, "m"}, "frame 0");
            expectCalibration(calibration(1), {{5.0, 6.0, 1.0}, fromTags.origin, "nm"}, "frame 1");
        }
        // A directory without the tag keeps its resolution tags.
        expectCalibration(calibration(2), fromTags, "frame 2");
        // Malformed XML in a later directory fails that frame.
        EXPECT_THROW(calibration(3), boost::property_tree::xml_parser_error);
    }
    EXPECT_EQ(log.countLevel("warning"), 0);
}
