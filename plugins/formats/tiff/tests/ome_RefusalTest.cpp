// OME-TIFF data sets that must be refused with a clear dravel::Error: names that leave the data
// set's folder, invalid dimension orders, sizes and indices out of range, images without planes
// or with disagreeing planes, oversized or non-XML companion files.

#include "extractor_LogCapture.h"
#include "OmeResource.h"
#include "ome_Fixtures.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace ome_test;

namespace {

class OmeRefusalTest : public ::testing::Test {
protected:
    // Every test of the fixture first calls linkedPluginLogger, so each one starts the same way
    // whatever test ran before it.
    void SetUp() override { linkedPluginLogger(); }

    // Opens `main.ome.tif` over a counting storage and returns the error text.
    std::string openError(const std::string& description, const std::vector<Directory>& directories)
    {
        // The file is rewritten on each call, so one test can try several descriptions one after
        // another in the same folder.
        writeTiff(m_dir.file("main.ome.tif"), directories, description);
        const auto file = dravel::StreamAccessFactory::openFileRead(m_dir.file("main.ome.tif"));
        // m_storage is replaced on each call, so after any openError its names list holds only the
        // files asked for by that one open.
        m_storage = std::make_shared<CountingStorage>(file->storage());
        try {
            // The returned view is dropped, since only the throw matters. The StorageOverride
            // makes the stream answer the counting storage, so any further file the reader looks
            // up by name is recorded in m_storage->names.
            TiffSelector::select(std::make_shared<StorageOverride>(file, m_storage), "TIFF", {});
        } catch (const dravel::Error& e) {
            return e.what();
        }
        // When the open succeeds, the test fails here and the empty string returned also fails the
        // caller's EXPECT_EQ against the expected message.
        ADD_FAILURE() << "the data set opened: " << description;
        return {};
    }
    // The default is four 8-bit grey 4 x 3 directories filled with 10, 11, 12 and 13.
    std::string openError(const std::string& description) { return openError(description, greyDirectories(4, 10)); }

    TempDir m_dir;
    std::shared_ptr<CountingStorage> m_storage;
};

// Builds a TiffData that places directory 0 of the file named fileName, with UUID B, at plane Z=1,
// so the image can only be opened by asking the storage for that name.
std::string uuidPlane(const std::string& fileName)
{
    return "<TiffData IFD=\"0\" FirstZ=\"1\"><UUID FileName=\"" + fileName + "\">" + UUID_B + "</UUID></TiffData>";
}

// An image of two Z planes, one channel and one time point.
const char* const Z2 = R"(DimensionOrder="XYZCT" SizeZ="2" SizeC="1" SizeT="1")";

} // namespace

TEST_F(OmeRefusalTest, NamesOutsideTheFolderAreRefusedBeforeTheStorageIsAsked)
{
    struct Case {
        std::string name;
        std::string reason;
    };
    // The first three names climb out of the folder through "..", the fourth is absolute, the next
    // three carry a scheme with "//", and the last is empty; each has its own reason in the
    // message.
    const Case cases[] = {
        {"../outside.tif", "the name leaves the data set's folder"},
        {"sub/../../x.tif", "the name leaves the data set's folder"},
        {"..", "the name leaves the data set's folder"},
        {"/tmp/abs.tif", "only names relative to the data set's folder are accepted"},
        {"file:///etc/passwd", "URIs are not accepted, only names relative to the data set's folder"},
        {"img://x.tif", "URIs are not accepted, only names relative to the data set's folder"},
        {"http://example.com/x.tif", "URIs are not accepted, only names relative to the data set's folder"},
        {"", "the name is empty"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(openError(omeDocument(image(Z2, uuidPlane(c.name)))),
                  "Resource file " + c.name + " cannot be opened - " + c.reason);
        // An empty names list shows the check refused the name before the storage was asked to
        // open anything.
        EXPECT_TRUE(m_storage->names.empty()) << c.name;
        // The companion metadata file is held to the same rule.
        EXPECT_EQ(openError(omeDocument("<BinaryOnly MetadataFile=\"" + c.name + "\"/>")),
                  "Invalid OME-XML data: missing section - Resource file " + c.name + " cannot be opened - " + c.reason);
        // The same empty list holds for MetadataFile, so the companion path goes through the same
        // name check.
        EXPECT_TRUE(m_storage->names.empty()) << c.name;
    }
    // A NUL cannot reach a libtiff-written description, so the name check is asked directly.
    EXPECT_THROW(OmeResource::checkName(std::string("a\0b.tif", 7)), dravel::Error);
    // These names must pass: a subfolder that stays inside, a colon with no "//", and dots that do
    // not form a ".." path component.
    for (const char* name : {"sub/part.tif", "img:01.tif", "a..b.tif", "..hidden.tif"})
        EXPECT_NO_THROW(OmeResource::checkName(name)) << name;
}

TEST_F(OmeRefusalTest, MissingFurtherFileIsReworded)
{
    // The storage does open the name here, so its failure is passed on under the Resource file
    // wording.
    const auto message = openError(omeDocument(image(Z2, uuidPlane("missing.tif"))));
    // rfind with start 0 succeeds only at position 0, so the check is a prefix test that leaves
    // the storage's own reason free.
    EXPECT_EQ(message.rfind("Resource file missing.tif cannot be opened - ", 0), 0u) << message;
    // The storage is asked exactly once, for the one missing name.
    EXPECT_EQ(m_storage->names, (std::vector<std::string>{"missing.tif"}));
}

TEST_F(OmeRefusalTest, OnlyTheSixDimensionOrdersAreAccepted)
{
    // Refused in turn: a lower-case letter, a seventh letter, two or three letters, a repeated Z,
    // an order not starting with XY, and the empty string.
    for (const char* order : {"XYZCt", "XYZCTQ", "XY", "XYZ", "XYZZCT", "ZCTXY", ""}) {
        EXPECT_EQ(openError(omeDocument(
                      image(std::string("DimensionOrder=\"") + order + R"(" SizeZ="1" SizeC="1" SizeT="1")"))),
                  "Error in OME XML: dimension order is invalid")
            << order;
    }
}

TEST_F(OmeRefusalTest, SizesAndIndicesOutOfRangeAreRefused)
{
    struct Case {
        std::string pixels;
        std::string tiffData;
        std::string message;
    };
    // Each case's Pixels attributes are appended to this fixed order.
    const std::string order = R"(DimensionOrder="XYZCT" )";
    // Worked numbers: 5000 x 1000 x 1 = 5,000,000 planes, above the 4194304 limit. FirstZ 2 is
    // outside the Z indices 0 and 1. PlaneCount 2 from plane 1 needs planes 1 and 2 of an image
    // with only 0 and 1. IFD 4294967295 with two planes ends at directory 4294967296, which needs
    // 33 bits.
    const Case cases[] = {
        {R"(SizeZ="0" SizeC="1" SizeT="1")", "", "Error in OME XML: SizeZ 0 is outside [1, 2147483647]"},
        {R"(SizeZ="2147483648" SizeC="1" SizeT="1")", "", "Error in OME XML: SizeZ 2147483648 is outside [1, 2147483647]"},
        {R"(SizeZ="2147483647" SizeC="1" SizeT="2147483647")", "",
         "Error in OME XML: an image of 2147483647 x 1 x 2147483647 planes exceeds the limit of 4194304 planes per data set"},
        {R"(SizeZ="5000" SizeC="1000" SizeT="1")", "",
         "Error in OME XML: an image of 5000 x 1000 x 1 planes exceeds the limit of 4194304 planes per data set"},
        {R"(SizeZ="2" SizeC="1" SizeT="1")", R"(<TiffData FirstZ="2"/>)", "Error in OME XML: FirstZ 2 is outside SizeZ 2"},
        {R"(SizeZ="2" SizeC="1" SizeT="3")", R"(<TiffData IFD="0" FirstT="3"/>)", "Error in OME XML: FirstT 3 is outside SizeT 3"},
        {R"(SizeZ="2" SizeC="1" SizeT="1")", R"(<TiffData IFD="0" FirstZ="1" PlaneCount="2"/>)",
         "Error in OME XML: TiffData of 2 planes from plane 1 runs past the 2 planes of the image"},
        {R"(SizeZ="2" SizeC="1" SizeT="1")", R"(<TiffData IFD="0" PlaneCount="100"/>)",
         "Error in OME XML: TiffData of 100 planes from plane 0 runs past the 2 planes of the image"},
        {R"(SizeZ="1" SizeC="1" SizeT="1")", R"(<TiffData IFD="4294967296"/>)", "Error in OME XML: IFD 4294967296 is beyond 32 bits"},
        {R"(SizeZ="2" SizeC="1" SizeT="1")", R"(<TiffData IFD="0"/><TiffData IFD="4294967295" FirstZ="0" PlaneCount="2"/>)",
         "Error in OME XML: TiffData directories 4294967295 to 4294967296 are beyond 32 bits"},
        {R"(SizeZ="1" SizeC="1" SizeT="1")", R"(<TiffData IFD="0" PlaneCount="0"/>)",
         "Error in OME XML: no TiffData element of the image holds a plane"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(openError(omeDocument(image(order + c.pixels, c.tiffData))), c.message) << c.pixels << c.tiffData;

    // Negative numbers are not wrapped into huge ones: they read as unconvertible.
    for (const char* pixels : {R"(SizeZ="-1" SizeC="1" SizeT="1")", R"(SizeZ="1" SizeC="1" SizeT="abc")"}) {
        // Neither -1 nor "abc" gives a range message; both fail while being read as numbers.
        const auto message = openError(omeDocument(image(order + pixels)));
        EXPECT_EQ(message.rfind("Invalid XML data: missing section - ", 0), 0u) << message;
    }
}

// One budget of planes for the whole data set: the Images' declared planes and the TiffData
// assignments add up, so many small requests are refused as one large one is.
TEST_F(OmeRefusalTest, PlanesDeclaredAndAssignedShareOneBudgetPerDataSet)
{
    // Each such Image declares 1024 x 1 x 2048 = 2,097,152 planes, half of the 4194304 budget.
    const auto halfBudget = [](const std::string& id, const std::string& content = "") {
        return "<Image ID=\"" + id + R"("><Pixels DimensionOrder="XYZCT" Type="uint8" SizeX="4" SizeY="3" SizeZ="1024"
               SizeC="1" SizeT="2048">)" + content + "</Pixels></Image>";
    };
    // Two Images use up the budget exactly (4194304 counted), so the third one's 2,097,152 planes
    // are refused, even though each Image alone is within the limit.
    EXPECT_EQ(openError(omeDocument(halfBudget("Image:0") + halfBudget("Image:1") + halfBudget("Image:2"))),
              "Error in OME XML: the data set declares and assigns more than 4194304 planes (4194304 counted when "
              "2097152 more were asked for)");

    // Each run assigns 1,000,000 planes of directory 0.
    std::string runs;
    for (int k = 0; k < 5; ++k)
        runs += R"(<TiffData IFD="0" PlaneCount="1000000"/>)";
    // The image declares 1,000,000 planes and the first three runs add 3,000,000, giving 4,000,000
    // counted; the fourth run's 1,000,000 more would pass 4194304 and is refused.
    EXPECT_EQ(openError(omeDocument(image(R"(DimensionOrder="XYZCT" SizeZ="1000000" SizeC="1" SizeT="1")", runs))),
              "Error in OME XML: the data set declares and assigns more than 4194304 planes (4000000 counted when "
              "1000000 more were asked for)");
}

TEST_F(OmeRefusalTest, ImagesMustAgreeWithTheirPlanes)
{
    // The Pixels say 5 x 3, but the written directories are 4 x 3.
    EXPECT_EQ(openError(omeDocument(R"(<Image ID="Image:0"><Pixels DimensionOrder="XYZCT" SizeX="5" SizeY="3" SizeZ="1"
              SizeC="1" SizeT="1"/></Image>)")),
              "Error in OME XML: SizeX 5 and SizeY 3 do not match the planes (UINT8 4x3)");

    // The second directory is 16-bit with fill 1000, so plane Z=1 reads as UINT16 while plane 0 is
    // UINT8.
    std::vector<Directory> mixed{Directory{10}, Directory{1000, 16}};
    EXPECT_EQ(openError(omeDocument(image(Z2)), mixed),
              "Error in OME XML: plane Z=1, C=0, T=0 (UINT16 4x3) differs from the image's first plane (UINT8 4x3)");

    // The second directory keeps 8 bits and one sample but is 5 wide and 3 high, so only its size
    // differs.
    std::vector<Directory> sizes{Directory{10}, Directory{11, 8, 1, 5, 3}};
    EXPECT_EQ(openError(omeDocument(image(Z2)), sizes),
              "Error in OME XML: plane Z=1, C=0, T=0 (UINT8 5x3) differs from the image's first plane (UINT8 4x3)");

    // An OME element with no Image at all.
    EXPECT_EQ(openError(omeDocument("")), "Invalid OME-XML data: the document has no Image element");
    // An Image with no Pixels child.
    EXPECT_EQ(openError(omeDocument("<Image ID=\"Image:0\"/>")), "Invalid OME-XML data: No such node (Pixels)");
    // A UUID with no FileName attribute gives the reader no name to open.
    EXPECT_EQ(openError(omeDocument(image(Z2, R"(<TiffData FirstZ="1"><UUID>urn:uuid:b</UUID></TiffData>)"))),
              "Not supported case: Reader needs a fileName to open relative files, and not only UUID");
}

TEST_F(OmeRefusalTest, CompanionFilesThatAreNotSmallXmlAreRefusedBeforeBeingRead)
{
    // Each case below rewrites set.companion.ome and opens the same document.
    const auto binaryOnly = omeDocument(R"(<BinaryOnly MetadataFile="set.companion.ome"/>)");
    {
        // Sparse: the test writes no 65 MiB.
        std::ofstream(m_dir.file("set.companion.ome")) << "<?xml version=\"1.0\"?>";
        // 64 << 20 is 67,108,864; adding one byte puts the file just over the limit the message
        // names.
        std::filesystem::resize_file(m_dir.file("set.companion.ome"), (uint64_t(64) << 20) + 1);
    }
    EXPECT_EQ(openError(binaryOnly), "Invalid OME-XML data: missing section - Metadata file set.companion.ome is "
                                     "larger than 67108864 bytes");

    // A master OME-TIFF is read for its first image description only, held to the same limits.
    writeTiff(m_dir.file("set.companion.ome"), greyDirectories({1}), "");
    // A TIFF file written with an empty description has no image description tag at all.
    EXPECT_EQ(openError(binaryOnly), "Invalid OME-XML data: missing section - Metadata file set.companion.ome is a "
                                     "TIFF file without an image description");
    // 300 nested elements inside a TIFF description pass the 256-level limit.
    std::string deepMaster = "<?xml version=\"1.0\"?><OME>";
    for (int i = 0; i < 300; ++i)
        deepMaster += "<a>";
    writeTiff(m_dir.file("set.companion.ome"), greyDirectories({1}), deepMaster);
    EXPECT_EQ(openError(binaryOnly),
              "Invalid OME-XML data: missing section - XML nesting exceeds the limit of 256 levels");

    // Text that does not start as XML is refused as not an XML document.
    m_dir.writeText("set.companion.ome", "plain text");
    EXPECT_EQ(openError(binaryOnly),
              "Invalid OME-XML data: missing section - Metadata file set.companion.ome is not an XML document");

    // Well-formed XML whose root is not OME is refused as invalid OME.
    m_dir.writeText("set.companion.ome", "<?xml version=\"1.0\"?><NotOME/>");
    EXPECT_EQ(openError(binaryOnly),
              "Invalid OME-XML data: missing section - XML read from Metadata file set.companion.ome is invalid");

    // 1000 unclosed nested elements are refused by the nesting limit before the document is found
    // to be unfinished.
    std::string deep;
    for (int i = 0; i < 1000; ++i)
        deep += "<a>";
    m_dir.writeText("set.companion.ome", "<?xml version=\"1.0\"?><OME>" + deep);
    EXPECT_EQ(openError(binaryOnly),
              "Invalid OME-XML data: missing section - XML nesting exceeds the limit of 256 levels");
}
