// OME-TIFF data sets written with libtiff: images, plane numbering, missing planes, further files
// linked by UUID, companion metadata files and images of different types.

#include "extractor_LogCapture.h"
#include "ome_Fixtures.h"

#include <dravel/Extensions.h>
#include <dravel/Properties.h>

#include <gtest/gtest.h>

#include <filesystem>

using namespace ome_test;
using dravel::ImageDimension;
using dravel::VectorXu64;

namespace {

// Records a non-fatal failure and returns null when the view is not a single image, so the
// caller's ASSERT_TRUE stops the test.
std::shared_ptr<dravel::ImageView> asImage(const std::shared_ptr<dravel::View>& view)
{
    auto image = dravel::ImageViewProvider::toImage(view);
    EXPECT_TRUE(image) << "expected an image view";
    return image;
}

// Records a non-fatal failure and returns null when the view is not a multi-image view, so the
// caller's ASSERT_TRUE stops the test.
std::shared_ptr<dravel::MultiImageView> asMulti(const std::shared_ptr<dravel::View>& view)
{
    auto multi = dravel::MultiImageViewProvider::toMultiImage(view);
    EXPECT_TRUE(multi) << "expected a multi-image view";
    return multi;
}

// Each test gets a fresh temporary directory and the shared plug-in logger at info level, so
// warnings reach LogCapture. TearDown restores the level found.
class OmeDataSetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_logger = linkedPluginLogger();
        // Other tests of the process may have quietened the shared logger.
        m_previousLevel = m_logger->level();
        m_logger->set_level(spdlog::level::info);
    }
    void TearDown() override { m_logger->set_level(m_previousLevel); }

    std::shared_ptr<spdlog::logger> m_logger;
    spdlog::level::level_enum m_previousLevel = spdlog::level::info;
    TempDir m_dir;
};

} // namespace

TEST_F(OmeDataSetTest, SeveralImagesInOneFileAreFramesInDocumentOrder)
{
    std::string body;
    for (int i = 0; i < 3; ++i)
        body += image(R"(DimensionOrder="XYZCT" SizeZ="1" SizeC="1" SizeT="1")",
                      "<TiffData IFD=\"" + std::to_string(i) + "\"/>");
    // Each of the three Image elements names one directory, and the test expects directory i to be
    // filled with 10 + i.
    writeTiff(m_dir.file("three.ome.tif"), greyDirectories({10, 11, 12}), omeDocument(body));

    auto multi = asMulti(openPath(m_dir.file("three.ome.tif")));
    ASSERT_TRUE(multi);
    ASSERT_EQ(multi->frameCount(), 3u);
    for (uint64_t i = 0; i < 3; ++i) {
        auto frame = multi->frame(i);
        EXPECT_EQ(frame->shape(), (VectorXu64{4, 3}));
        EXPECT_EQ(elementAt(frame, {3, 2}), 10 + i);
        // Asking twice for the same frame returns the same object.
        EXPECT_EQ(frame, multi->frame(i));
    }
    // frame(3) is one past the last frame. The inner catch checks the message and rethrows, so
    // EXPECT_THROW still sees the dravel::Error.
    EXPECT_THROW(
        {
            try {
                multi->frame(3);
            } catch (const dravel::Error& e) {
                EXPECT_STREQ(e.what(), "Requested frame index is out of bound");
                throw;
            }
        },
        dravel::Error);
    // The multi-image view itself carries no metadata; the frames do.
    EXPECT_FALSE(multi->metadata());
    const auto origin = multi->viewOrigin();
    EXPECT_EQ(origin->displayName(), "TiffPlugin Extractor");
    EXPECT_EQ(origin->dataOrigin(), dravel::ViewDataOrigin::DRIVE);
    // Three parents, as many as the frames here.
    EXPECT_EQ(origin->parentCount(), 3u);

    // Every image answers the first directory's metadata; the OME-XML is kept once for all of them.
    const auto metadata = multi->frame(0)->metadata();
    ASSERT_TRUE(metadata);
    EXPECT_TRUE(dravel::MetadataNodeHelper::getNode(metadata, "TIFF/ImageDescription"));
    EXPECT_EQ(metadata, multi->frame(2)->metadata());
}

TEST_F(OmeDataSetTest, OneImageIsReturnedAsAnImageViewWithItsCalibration)
{
    writeTiff(m_dir.file("z3.ome.tif"), greyDirectories({10, 11, 12}),
              omeDocument(image(R"(DimensionOrder="XYZCT" SizeZ="3" SizeC="1" SizeT="1" PhysicalSizeX="0.5"
                                   PhysicalSizeXUnit="µm" PhysicalSizeY="0.25" PhysicalSizeYUnit="nm")",
                                "<TiffData/>")));
    LogCapture log(m_logger);
    auto view = asImage(openPath(m_dir.file("z3.ome.tif")));
    ASSERT_TRUE(view);
    EXPECT_EQ(view->shape(), (VectorXu64{4, 3, 3}));
    for (uint64_t z = 0; z < 3; ++z)
        EXPECT_EQ(elementAt(view, {1, 1, z}), 10 + z);
    const auto& calibration = view->properties()->calibration();
    // No PhysicalSizeZ is given, so the Z spacing is 1.0.
    EXPECT_EQ(calibration.spacing(), (dravel::Vector3d{0.5, 0.25, 1.0}));
    EXPECT_EQ(calibration.unit(), "µm");
    EXPECT_EQ(log.count("warning: Multiple units found for dimensions - Only first read is used"), 1);
    EXPECT_TRUE(view->properties()->imageInfo().axesInterpretation().has(ImageDimension::SLICE));
}

// Directory of plane (z, c, t) for SizeZ = SizeC = SizeT = 2: the first kind written after XY
// varies fastest.
struct OrderCase {
    // Strides give the directory of plane (z, c, t) as z*zStride + c*cStride + t*tStride. In
    // XYCZT, plane z=1, c=0, t=1 is directory 2 + 4 = 6, filled with 16.
    const char* order;
    int zStride, cStride, tStride;
};

class OmeDimensionOrderTest : public OmeDataSetTest, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(OmeDimensionOrderTest, PlanesAreNumberedInTheOrderWritten)
{
    const auto& param = GetParam();
    // Eight directories, which this test expects to be filled with 10 to 17, one per plane of 2 ×
    // 2 × 2.
    writeTiff(m_dir.file("zct.ome.tif"), greyDirectories(8, 10),
              omeDocument(image(std::string("DimensionOrder=\"") + param.order + R"(" SizeZ="2" SizeC="2" SizeT="2")")));
    auto view = asImage(openPath(m_dir.file("zct.ome.tif")));
    ASSERT_TRUE(view);
    // Whatever DimensionOrder says, the view's axes are X, Y, Z, C, T.
    ASSERT_EQ(view->shape(), (VectorXu64{4, 3, 2, 2, 2}));
    const auto axes = view->properties()->imageInfo().axesInterpretation();
    EXPECT_TRUE(axes.has(ImageDimension::SLICE) && axes.has(ImageDimension::CHANNEL) &&
                axes.has(ImageDimension::SEQUENCE));
    for (uint64_t t = 0; t < 2; ++t)
        for (uint64_t c = 0; c < 2; ++c)
            for (uint64_t z = 0; z < 2; ++z)
                EXPECT_EQ(elementAt(view, {2, 1, z, c, t}), 10 + z * param.zStride + c * param.cStride + t * param.tStride)
                    << "z=" << z << " c=" << c << " t=" << t;
}

INSTANTIATE_TEST_SUITE_P(SixOrders, OmeDimensionOrderTest,
                         ::testing::Values(OrderCase{"XYZCT", 1, 2, 4}, OrderCase{"XYZTC", 1, 4, 2},
                                           OrderCase{"XYCZT", 2, 1, 4}, OrderCase{"XYCTZ", 4, 1, 2},
                                           OrderCase{"XYTZC", 2, 4, 1}, OrderCase{"XYTCZ", 4, 2, 1}),
                         [](const auto& info) { return std::string(info.param.order); });

TEST_F(OmeDataSetTest, MissingPlanesReadAsZerosWithOneWarning)
{
    writeTiff(m_dir.file("z5.ome.tif"), greyDirectories(7, 10),
              omeDocument(image(R"(DimensionOrder="XYZCT" SizeZ="5" SizeC="1" SizeT="1")",
                                R"(<TiffData IFD="4" FirstZ="1" PlaneCount="3"/>)")));
    LogCapture log(m_logger);
    auto view = asImage(openPath(m_dir.file("z5.ome.tif")));
    ASSERT_TRUE(view);
    const uint64_t expected[] = {0, 14, 15, 16, 0};
    for (uint64_t z = 0; z < 5; ++z)
        EXPECT_EQ(elementAt(view, {3, 2, z}), expected[z]) << "z=" << z;
    // The two missing planes produce a single warning, which names the first missing plane.
    EXPECT_EQ(log.countLevel("warning"), 1);
    EXPECT_EQ(log.count("warning: No data available for 2 of 5 planes, first at Z=0, C=0, T=0 - Filled with 0"), 1);

    // Along channels the missing planes share one plane of zeros too.
    writeTiff(m_dir.file("c3.ome.tif"), greyDirectories({10}),
              omeDocument(image(R"(DimensionOrder="XYCZT" SizeZ="2" SizeC="3" SizeT="1")",
                                R"(<TiffData IFD="0" FirstC="1" FirstZ="1"/>)")));
    auto channels = asImage(openPath(m_dir.file("c3.ome.tif")));
    ASSERT_TRUE(channels);
    // The shape is X, Y, Z, C even though the document orders C before Z.
    ASSERT_EQ(channels->shape(), (VectorXu64{4, 3, 2, 3}));
    for (uint64_t z = 0; z < 2; ++z)
        for (uint64_t c = 0; c < 3; ++c)
            EXPECT_EQ(elementAt(channels, {0, 2, z, c}), z == 1 && c == 1 ? 10u : 0u) << "z=" << z << " c=" << c;
    // The same capture still runs, and this message belongs to the second file.
    EXPECT_EQ(log.count("warning: No data available for 5 of 6 planes, first at Z=0, C=0, T=0 - Filled with 0"), 1);
}

TEST_F(OmeDataSetTest, TiffDataFollowsTheStandardsDefaults)
{
    struct Case {
        const char* tiffData;
        std::vector<uint64_t> timePoints; // fill of each time point, 0 for a missing plane
    };
    const Case cases[] = {
        {"<TiffData/>", {10, 11, 12}},                            // every directory of the file
        {R"(<TiffData FirstT="1"/>)", {0, 10, 11}},               // as many as fit from T=1
        {R"(<TiffData IFD="2"/>)", {12, 0, 0}},                   // one plane when an IFD is given
        {R"(<TiffData IFD="0"/><TiffData IFD="1"/>)", {11, 0, 0}}, // the later element wins
        {R"(<TiffData IFD="2" FirstT="0"/><TiffData IFD="1" FirstT="1"/><TiffData IFD="0" FirstT="2"/>)", {12, 11, 10}},
    };
    // A fresh directory per case, so each file is written anew.
    for (const auto& c : cases) {
        TempDir dir;
        // Three directories, which this test expects to be filled with 10, 11 and 12.
        writeTiff(dir.file("t3.ome.tif"), greyDirectories(3, 10),
                  omeDocument(image(R"(DimensionOrder="XYZCT" SizeZ="1" SizeC="1" SizeT="3")", c.tiffData)));
        auto view = asImage(openPath(dir.file("t3.ome.tif")));
        ASSERT_TRUE(view) << c.tiffData;
        for (uint64_t t = 0; t < 3; ++t)
            EXPECT_EQ(elementAt(view, {0, 0, t}), c.timePoints[t]) << c.tiffData << " t=" << t;
    }
}

TEST_F(OmeDataSetTest, RgbPlanesWithSizeCOfTheirComponentsHaveNoChannelAxis)
{
    std::vector<Directory> rgb{Directory{10, 8, 3}, Directory{11, 8, 3}};
    writeTiff(m_dir.file("rgb.ome.tif"), rgb,
              omeDocument(image(R"(DimensionOrder="XYCZT" SizeZ="2" SizeC="3" SizeT="1")")));
    auto view = asImage(openPath(m_dir.file("rgb.ome.tif")));
    ASSERT_TRUE(view);
    // SizeC equals the samples per pixel, so the channels become the element type and no channel
    // axis is left. Only Z remains after X and Y.
    EXPECT_EQ(view->shape(), (VectorXu64{4, 3, 2}));
    EXPECT_EQ(view->dataType(), dravel::DataType(dravel::DataTypeId::VEC3_UINT8));
    // The second directory is plane Z=1, so it reads 11.
    EXPECT_EQ(elementAt(view, {0, 0, 1}), 11u);
}

TEST_F(OmeDataSetTest, FurtherFilesAreLinkedByUuidAndOpenedOncePerDataSet)
{
    // The main file's own UUID, written with white space around it, names the main file.
    const std::string mainPlane = std::string("<TiffData IFD=\"0\" FirstZ=\"0\"><UUID FileName=\"main.ome.tif\">\n  ") +
                                  UUID_A + "\n</UUID></TiffData>";
    // Planes Z=1 and Z=2 are directories 0 and 1 of part2.tif.
    const std::string partPlanes = std::string(R"(<TiffData IFD="0" FirstZ="1" PlaneCount="2"><UUID FileName="part2.tif">)") +
                                   UUID_B + "</UUID></TiffData>";
    // The second image is a single plane taken from directory 1 of part2.tif.
    const std::string body = image(R"(DimensionOrder="XYZCT" SizeZ="3" SizeC="1" SizeT="1")", mainPlane + partPlanes) +
                             image(R"(DimensionOrder="XYZCT" SizeZ="1" SizeC="1" SizeT="1")",
                                   std::string(R"(<TiffData IFD="1"><UUID FileName="part2.tif">)") + UUID_B +
                                       "</UUID></TiffData>");
    writeTiff(m_dir.file("main.ome.tif"), greyDirectories({10}), omeDocument(body));
    writeTiff(m_dir.file("part2.tif"), greyDirectories({110, 111}), "");

    auto opened = openCounted(m_dir.file("main.ome.tif"));
    auto multi = asMulti(opened.view);
    ASSERT_TRUE(multi);
    // part2.tif is requested from the storage once, although both images use it, and the main file
    // is not requested through storage.
    EXPECT_EQ(opened.storage->names, (std::vector<std::string>{"part2.tif"}));
    auto stack = multi->frame(0);
    EXPECT_EQ(elementAt(stack, {0, 0, 0}), 10u);
    EXPECT_EQ(elementAt(stack, {0, 0, 1}), 110u);
    // Plane Z=2 is directory 1 of part2.tif, whose fill is 111.
    EXPECT_EQ(elementAt(stack, {0, 0, 2}), 111u);
    EXPECT_EQ(elementAt(multi->frame(1), {0, 0}), 111u);
    // Opened over a caller's stream, the data set's origin is unknown; by path it is the drive.
    EXPECT_EQ(multi->viewOrigin()->dataOrigin(), dravel::ViewDataOrigin::UNKNOWN);
    EXPECT_EQ(asMulti(openPath(m_dir.file("main.ome.tif")))->viewOrigin()->dataOrigin(), dravel::ViewDataOrigin::DRIVE);
}

TEST_F(OmeDataSetTest, CompanionFileThroughBinaryOnlyGivesTheImagesAndTheMetadata)
{
    const std::string uuidA = UUID_A;
    const std::string companion =
        omeDocument(image(R"(DimensionOrder="XYZCT" SizeZ="2" SizeC="1" SizeT="1")",
                          R"(<TiffData IFD="0" PlaneCount="2"><UUID FileName="main.ome.tif">)" + uuidA + "</UUID></TiffData>") +
                        image(R"(DimensionOrder="XYZCT" SizeZ="1" SizeC="1" SizeT="1")",
                              R"(<TiffData IFD="2"><UUID FileName="main.ome.tif">)" + uuidA + "</UUID></TiffData>"),
                    UUID_C);
    // The companion file describes two images, both in main.ome.tif: planes from directories 0 and
    // 1, and a single plane from directory 2.
    m_dir.writeText("set.companion.ome", companion);
    // The TIFF's own OME-XML only points to the companion file, whose UUID must match UUID_C.
    writeTiff(m_dir.file("main.ome.tif"), greyDirectories(3, 10),
              omeDocument(std::string(R"(<BinaryOnly MetadataFile="set.companion.ome" UUID=")") + UUID_C + "\"/>"));

    auto opened = openCounted(m_dir.file("main.ome.tif"));
    auto multi = asMulti(opened.view);
    ASSERT_TRUE(multi);
    // Only the companion file is opened through storage; the image data all comes from the file
    // opened.
    EXPECT_EQ(opened.storage->names, (std::vector<std::string>{"set.companion.ome"}));
    ASSERT_EQ(multi->frameCount(), 2u);
    EXPECT_EQ(multi->frame(0)->shape(), (VectorXu64{4, 3, 2}));
    // Frame 0 plane Z=1 is directory 1 (11), and frame 1 is directory 2 (12).
    EXPECT_EQ(elementAt(multi->frame(0), {0, 0, 1}), 11u);
    EXPECT_EQ(elementAt(multi->frame(1), {0, 0}), 12u);
    const auto node = dravel::MetadataNodeHelper::getNode(multi->metadata(), "OME-TIFF/MetadataFile");
    ASSERT_TRUE(node);
    // The companion document is kept whole as the value of OME-TIFF/MetadataFile.
    EXPECT_EQ(dravel::VariantDataValueConverter::toString(node->value()), companion);
}

// A companion file written in Latin-1 without saying so, with HTML entities, is read as written;
// the metadata keeps its bytes as stored.
TEST_F(OmeDataSetTest, CompanionFileInLatin1WithEntitiesIsRead)
{
    const std::string uuidA = UUID_A;
    std::string companion = omeDocument(
        "  <Experimenter FirstName=\"Fran\xe7oise\"/>\n  <Description>5&nbsp;&micro;m at 20&deg;C</Description>\n" +
            image(R"(DimensionOrder="XYZCT" SizeZ="1" SizeC="1" SizeT="1")",
                  R"(<TiffData IFD="0"><UUID FileName="main.ome.tif">)" + uuidA + "</UUID></TiffData>") +
            image(R"(DimensionOrder="XYZCT" SizeZ="1" SizeC="1" SizeT="1")",
                  R"(<TiffData IFD="1"><UUID FileName="main.ome.tif">)" + uuidA + "</UUID></TiffData>"),
        UUID_C);
    // Drops the generated document's first line before writing, so that line is not part of the
    // file read.
    companion.erase(0, companion.find('\n') + 1);
    m_dir.writeText("set.companion.ome", companion);
    writeTiff(m_dir.file("main.ome.tif"), greyDirectories(2, 10),
              omeDocument(std::string(R"(<BinaryOnly MetadataFile="set.companion.ome" UUID=")") + UUID_C + "\"/>"));

    auto multi = asMulti(openPath(m_dir.file("main.ome.tif")));
    ASSERT_TRUE(multi);
    ASSERT_EQ(multi->frameCount(), 2u);
    EXPECT_EQ(elementAt(multi->frame(1), {0, 0}), 11u);
    const auto node = dravel::MetadataNodeHelper::getNode(multi->metadata(), "OME-TIFF/MetadataFile");
    ASSERT_TRUE(node);
    // The stored value equals the bytes written, not a re-encoded text.
    EXPECT_EQ(dravel::VariantDataValueConverter::toString(node->value()), companion);
}

// Any member of a multi-file data set opens: its BinaryOnly names the master OME-TIFF, whose first
// image description holds the OME-XML of the whole set.
TEST_F(OmeDataSetTest, MemberNamingTheMasterTiffGivesTheSameImagesAsTheMaster)
{
    const auto plane = [](const char* ifd, const char* firstZ, const char* uuid, const char* file) {
        return std::string("<TiffData IFD=\"") + ifd + "\" FirstZ=\"" + firstZ + "\"><UUID FileName=\"" + file + "\">" +
               uuid + "</UUID></TiffData>";
    };
    // The first image takes Z=0 from master directory 0 and Z=1 from member directory 0. The
    // second image is master directory 1.
    const std::string masterXml =
        omeDocument(image(R"(DimensionOrder="XYZCT" SizeZ="2" SizeC="1" SizeT="1")",
                          plane("0", "0", UUID_A, "master.ome.tif") + plane("0", "1", UUID_B, "member.ome.tif")) +
                    image(R"(DimensionOrder="XYZCT" SizeZ="1" SizeC="1" SizeT="1")", plane("1", "0", UUID_A, "master.ome.tif")));
    writeTiff(m_dir.file("master.ome.tif"), greyDirectories({10, 11}), masterXml);
    // The member's own document only points to the master with UUID_A and carries UUID_B as its
    // own UUID.
    writeTiff(m_dir.file("member.ome.tif"), greyDirectories({20}),
              omeDocument(std::string(R"(<BinaryOnly MetadataFile="master.ome.tif" UUID=")") + UUID_A + "\"/>", UUID_B));

    for (const char* opened : {"master.ome.tif", "member.ome.tif"}) {
        SCOPED_TRACE(opened);
        auto multi = asMulti(openPath(m_dir.file(opened)));
        ASSERT_TRUE(multi);
        ASSERT_EQ(multi->frameCount(), 2u);
        EXPECT_EQ(multi->frame(0)->shape(), (VectorXu64{4, 3, 2}));
        EXPECT_EQ(elementAt(multi->frame(0), {0, 0, 0}), 10u);
        // Element (3, 2, 1) lies in plane Z=1, which comes from the member file's directory filled
        // with 20.
        EXPECT_EQ(elementAt(multi->frame(0), {3, 2, 1}), 20u);
        EXPECT_EQ(elementAt(multi->frame(1), {0, 0}), 11u);
    }
    // Opened through the member, the metadata still holds the master's OME-XML.
    const auto node = dravel::MetadataNodeHelper::getNode(asMulti(openPath(m_dir.file("member.ome.tif")))->metadata(),
                                                          "OME-TIFF/MetadataFile");
    ASSERT_TRUE(node);
    EXPECT_EQ(dravel::VariantDataValueConverter::toString(node->value()), masterXml);
}

namespace {

// Descriptors open in the process: a file opened once more shows here.
std::size_t openDescriptors()
{
    std::size_t count = 0;
    // Counts the entries of /proc/self/fd. The iterator's own descriptor is present in every
    // count, so differences between counts are unaffected.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

// A document without UUID whose TiffData name the file itself, as some acquisition programs write.
std::string selfNamingDocument(const std::string& fileName)
{
    // The UUID element names the file given, while the OME root written below carries no UUID
    // attribute.
    const std::string planes = "<TiffData IFD=\"0\" PlaneCount=\"2\"><UUID FileName=\"" + fileName +
                               "\">urn:uuid:00000000-0000-4000-8000-0000000000ff</UUID></TiffData>";
    return R"(<?xml version="1.0" encoding="UTF-8"?><OME xmlns="http://www.openmicroscopy.org/Schemas/OME/2016-06">)" +
           image(R"(DimensionOrder="XYZCT" SizeZ="2" SizeC="1" SizeT="1")", planes) + "</OME>";
}

} // namespace

TEST_F(OmeDataSetTest, FileNamingItselfIsReadAsTheMainFile)
{
    writeTiff(m_dir.file("scope.ome.tif"), greyDirectories({10, 11}), selfNamingDocument("scope.ome.tif"));
    const auto before = openDescriptors();
    const auto view = asImage(openPath(m_dir.file("scope.ome.tif")));
    ASSERT_TRUE(view);
    // One more descriptor means the file was not opened a second time to read its planes.
    EXPECT_EQ(openDescriptors(), before + 1);
    EXPECT_EQ(elementAt(view, {0, 0, 1}), 11u);

    // Another name of the same file (a hard link) is the same file too.
    writeTiff(m_dir.file("linked.ome.tif"), greyDirectories({10, 11}), selfNamingDocument("link.ome.tif"));
    // After linking, the name in the document and the opened name refer to the same file.
    std::filesystem::create_hard_link(m_dir.file("linked.ome.tif"), m_dir.file("link.ome.tif"));
    const auto linked = openDescriptors();
    const auto linkedView = asImage(openPath(m_dir.file("linked.ome.tif")));
    ASSERT_TRUE(linkedView);
    // Opening by the other name must still add only one descriptor.
    EXPECT_EQ(openDescriptors(), linked + 1);
}

TEST_F(OmeDataSetTest, RenamedSingleFileDataSetReadsItselfWithAWarning)
{
    // The document names original.ome.tif, which does not exist beside the file.
    writeTiff(m_dir.file("renamed.ome.tif"), greyDirectories({10, 11}), selfNamingDocument("original.ome.tif"));
    for (bool overStream : {false, true}) {
        SCOPED_TRACE(overStream ? "over a stream" : "by path");
        LogCapture log(m_logger);
        const auto view = asImage(overStream ? openCounted(m_dir.file("renamed.ome.tif")).view
                                             : openPath(m_dir.file("renamed.ome.tif")));
        ASSERT_TRUE(view);
        EXPECT_EQ(elementAt(view, {0, 0, 0}), 10u);
        EXPECT_EQ(elementAt(view, {0, 0, 1}), 11u);
        long warnings = 0;
        for (const std::string& line : log.lines())
            warnings += line.rfind("warning: Data file original.ome.tif of the data set is not beside it", 0) == 0;
        EXPECT_EQ(warnings, 1);
    }

    // With a UUID, or with TiffData naming two files, a missing file is still an error.
    writeTiff(m_dir.file("renamed.ome.tif"), greyDirectories({10, 11}),
              omeDocument(image(R"(DimensionOrder="XYZCT" SizeZ="2" SizeC="1" SizeT="1")",
                                R"(<TiffData IFD="0" PlaneCount="2"><UUID FileName="original.ome.tif">)" +
                                    std::string(UUID_B) + "</UUID></TiffData>")));
    // The document here is built with omeDocument and a UUID, and the missing file makes opening
    // throw.
    EXPECT_THROW(openPath(m_dir.file("renamed.ome.tif")), dravel::Error);
}

TEST_F(OmeDataSetTest, EachImageTakesItsTypeFromItsOwnPlanes)
{
    // The first directory is 8-bit, and the next two are 16-bit with the fills 1000 and 1001.
    std::vector<Directory> directories{Directory{10}, Directory{1000, 16}, Directory{1001, 16}};
    const std::string body =
        image(R"(DimensionOrder="XYZCT" SizeZ="1" SizeC="1" SizeT="1")", R"(<TiffData IFD="0"/>)") +
        image(R"(DimensionOrder="XYZCT" SizeZ="2" SizeC="1" SizeT="1")", R"(<TiffData IFD="1" PlaneCount="2"/>)");
    writeTiff(m_dir.file("types.ome.tif"), directories, omeDocument(body));
    auto multi = asMulti(openPath(m_dir.file("types.ome.tif")));
    ASSERT_TRUE(multi);
    EXPECT_EQ(multi->frame(0)->dataType(), dravel::DataType(dravel::DataTypeId::UINT8));
    EXPECT_EQ(multi->frame(1)->dataType(), dravel::DataType(dravel::DataTypeId::UINT16));
    // The image info reports the frame's own type, not the type of the file's first directory.
    EXPECT_EQ(multi->frame(1)->properties()->imageInfo().dataType(), dravel::DataType(dravel::DataTypeId::UINT16));
    EXPECT_EQ(elementAt(multi->frame(1), {0, 0, 1}), 1001u);
}

TEST_F(OmeDataSetTest, DataSetOverAStreamWithoutStorageCannotOpenFurtherFiles)
{
    writeTiff(m_dir.file("main.ome.tif"), greyDirectories({10}),
              omeDocument(image(R"(DimensionOrder="XYZCT" SizeZ="2" SizeC="1" SizeT="1")",
                                std::string(R"(<TiffData FirstZ="1"><UUID FileName="part2.tif">)") + UUID_B +
                                    "</UUID></TiffData>")));
    // Wraps the file's stream and overrides its storage with null, so no further file can be
    // requested.
    auto stream = std::make_shared<StorageOverride>(dravel::StreamAccessFactory::openFileRead(m_dir.file("main.ome.tif")),
                                                    nullptr);
    // Selecting must throw with exactly this message. FAIL() is reached only if it does not.
    try {
        TiffSelector::select(stream, "TIFF", {});
        FAIL() << "expected an error";
    } catch (const dravel::Error& e) {
        EXPECT_STREQ(e.what(), "Resource file part2.tif cannot be opened - the data set's stream has no storage");
    }
}
