// OmeTiffDataSetBuilder: assembly of an OME image from the TIFF frames of its planes.
#include "OmeTiffDataSetBuilder.h"

#include "OmeDataFiles.h"
#include "PluginLogger.h"
#include "XMLHelper.h"

#include <dravel/Error.h>
#include <dravel/Factories.h>

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <limits>

namespace pt = boost::property_tree;
using dravel::ImageDimension;

namespace {

// Slots of Z, C and T in a Position, the same slots OmePlaneTable gives them.
constexpr std::size_t INDEX_DIM_SLICE = 2;
constexpr std::size_t INDEX_DIM_CHANNEL = 3;
constexpr std::size_t INDEX_DIM_SEQUENCE = 4;

// Renders a type and a shape such as 512x256 for messages comparing planes.
std::string _describe(const dravel::DataType& type, const dravel::VectorXu64& shape)
{
    std::string dimensions;
    for (auto extent : shape)
        dimensions += (dimensions.empty() ? "" : "x") + std::to_string(extent);
    return fmt::format("{} {}", type.toString(), dimensions);
}

uint64_t _readSize(pt::ptree& pixels, const char* name)
{
    // An absent, non-numeric or negative size throws from getAttributeIntegerValue, one out of
    // range from checkedSize.
    return OmePlaneTable::checkedSize(name, XMLHelper::getAttributeIntegerValue(pixels, name));
}

} // namespace

OmeTiffDataSetBuilder::OmeTiffDataSetBuilder(pt::ptree& imageSection, std::shared_ptr<OmeDataFiles> files,
                                             std::shared_ptr<const dravel::MetadataNode> metadata,
                                             OmePlaneBudget& budget)
    : m_files(std::move(files)), m_metadata(std::move(metadata))
{
    // get_child throws for an Image without Pixels, and the error is rethrown as dravel::Error.
    try {
        m_pixelsInfo = imageSection.get_child("Pixels");
    } catch (const std::exception& e) {
        throw dravel::Error(fmt::format("Invalid OME-XML data: {}", e.what()));
    }

    // Only a warning: the data are read all the same.
    if (XMLHelper::getOptionalAttributeBoolValue(m_pixelsInfo, "BigEndian", false))
        PLUGIN_LOG_WARN("Big Endian data are not yet supported");

    const auto sizeC = _readSize(m_pixelsInfo, "SizeC");
    const auto sizeT = _readSize(m_pixelsInfo, "SizeT");
    const auto sizeZ = _readSize(m_pixelsInfo, "SizeZ");
    const auto sizeX = _readSize(m_pixelsInfo, "SizeX");
    const auto sizeY = _readSize(m_pixelsInfo, "SizeY");
    const auto order = OmePlaneTable::parseDimensionOrder(XMLHelper::getAttributeStringValue(m_pixelsInfo, "DimensionOrder"));

    // Order matters: the runs give the reference plane, its type decides the channel count, and
    // fillPlaneTable fills the table buildShape creates.
    readTiffData();
    chooseReferencePlane();
    // Channels that are the components of each pixel (an RGB plane with SizeC 3) add no axis.
    const auto channels = sizeC == m_type.elementCount() ? 1 : sizeC;
    buildShape(sizeX, sizeY, sizeZ, channels, sizeT, order, budget);
    fillPlaneTable();
}

void OmeTiffDataSetBuilder::readTiffData()
{
    // Only TiffData children count, and runs are assigned in their document order.
    for (auto& [name, element] : m_pixelsInfo) {
        if (name != "TiffData")
            continue;
        TiffDataRun run;
        std::string text;
        // Presence of IFD is tested as text, because the integer reader answers 0 both when it is
        // absent and for IFD 0.
        const bool hasIfd = XMLHelper::getOptionalAttributeStringValue(element, "IFD", text);
        run.ifd = XMLHelper::getOptionalAttributeIntegerValue(element, "IFD", 0);
        run.firstZ = XMLHelper::getOptionalAttributeIntegerValue(element, "FirstZ", 0);
        run.firstT = XMLHelper::getOptionalAttributeIntegerValue(element, "FirstT", 0);
        run.firstC = XMLHelper::getOptionalAttributeIntegerValue(element, "FirstC", 0);
        // Checked here as well so the cast to uint32_t in chooseReferencePlane keeps the value.
        if (run.ifd > std::numeric_limits<uint32_t>::max())
            throw dravel::Error(fmt::format("Error in OME XML: IFD {} is beyond 32 bits", run.ifd));

        // Without a UUID child, the run keeps TiffDataRun's default file.
        if (auto uuid = element.get_child_optional("UUID")) {
            std::string fileName;
            if (!XMLHelper::getOptionalAttributeStringValue(*uuid, "FileName", fileName))
                throw dravel::Error("Not supported case: Reader needs a fileName to open relative files, and not only UUID");
            // uuid->data() is the element's text, which fileFor trims before comparing.
            run.file = m_files->fileFor(uuid->data(), fileName);
        }

        // The standard's defaults: one plane when an IFD is given, else every directory of the file.
        if (XMLHelper::getOptionalAttributeStringValue(element, "PlaneCount", text)) {
            // PlaneCount 0 is accepted and gives an empty run, which chooseReferencePlane passes
            // over and assign leaves without effect.
            run.count = XMLHelper::getOptionalAttributeIntegerValue(element, "PlaneCount", 1);
        } else if (!hasIfd) {
            // With neither IFD nor PlaneCount, the run starts at directory 0 and spans the file;
            // fillPlaneTable later trims it to the planes the image has left.
            run.count = m_files->directoryCount(run.file);
            run.countDefaulted = true;
        }
        m_runs.push_back(run);
    }
}

void OmeTiffDataSetBuilder::chooseReferencePlane()
{
    // The first run holding planes fixes the type and shape every plane must match; with no
    // TiffData at all, directory 0 of the main file does.
    uint32_t file = OmeDataFiles::MAIN_FILE;
    uint64_t ifd = 0;
    if (!m_runs.empty()) {
        const auto first = std::find_if(m_runs.begin(), m_runs.end(), [](const TiffDataRun& run) { return run.count > 0; });
        if (first == m_runs.end())
            throw dravel::Error("Error in OME XML: no TiffData element of the image holds a plane");
        file = first->file;
        ifd = first->ifd;
    }
    m_reference = m_files->frame(file, static_cast<uint32_t>(ifd));
    m_type = m_reference->dataType();
}

void OmeTiffDataSetBuilder::buildShape(uint64_t sizeX, uint64_t sizeY, uint64_t sizeZ, uint64_t sizeC, uint64_t sizeT,
                                       OmePlaneTable::Order order, OmePlaneBudget& budget)
{
    const auto& shape = m_reference->shape();
    // The reference must be one 2-D plane of exactly SizeX by SizeY.
    if (shape.size() != 2 || shape[0] != sizeX || shape[1] != sizeY)
        throw dravel::Error(fmt::format("Error in OME XML: SizeX {} and SizeY {} do not match the planes ({})", sizeX,
                                        sizeY, _describe(m_type, shape)));
    m_axesInterpretation = dravel::ImageTypeId::IMAGE;
    // An axis is added only for a size above 1, matching buildSubImage, which adds no stack level
    // for a size of 1.
    if (sizeZ > 1)
        m_axesInterpretation.add(ImageDimension::SLICE);
    if (sizeC > 1)
        m_axesInterpretation.add(ImageDimension::CHANNEL);
    if (sizeT > 1)
        m_axesInterpretation.add(ImageDimension::SEQUENCE);
    // Creating the table charges the budget, so too many planes throw here.
    m_planes.emplace(sizeZ, sizeC, sizeT, order, budget);
}

void OmeTiffDataSetBuilder::fillPlaneTable()
{
    // Without TiffData, planes map one to one onto the main file's directories.
    if (m_runs.empty()) {
        m_planes->fillFromMainFile();
        return;
    }
    for (const auto& run : m_runs) {
        auto count = run.count;
        // A default count covers the file; the image may hold fewer planes than the file has.
        if (run.countDefaulted)
            count = std::min(count, m_planes->remainingFrom(run.firstZ, run.firstC, run.firstT));
        m_planes->assign(run.firstZ, run.firstC, run.firstT, run.ifd, count, run.file);
    }
}

std::shared_ptr<dravel::ImageView> OmeTiffDataSetBuilder::buildImage()
{
    // Built once; later calls answer the same view.
    if (m_dataSet)
        return m_dataSet;
    auto assembled = buildSubImage(0, Position{0, 0, 0, 0, 0});
    // m_dataSet holds the raw stack briefly because buildProperties reads its interpretation; it
    // is then replaced by the view carrying the properties and metadata.
    m_dataSet = assembled;
    const auto properties = buildProperties();
    warnMissingPlanes();
    m_dataSet = dravel::ImageViewFactory::fromImageView(assembled, properties, m_metadata);
    return m_dataSet;
}

std::shared_ptr<dravel::ImageView> OmeTiffDataSetBuilder::buildSubImage(std::size_t orderIndex, Position position)
{
    // One recursion level per axis of the order, so the order's first axis becomes the outermost
    // stack; past the last axis a single plane is picked.
    if (orderIndex == m_planes->order().size())
        return plane(position);
    const auto kind = m_planes->order()[orderIndex];
    const auto index = static_cast<std::size_t>(kind);
    // An axis of size 1 adds no stack level, only its fixed coordinate 0.
    if (m_planes->size(kind) == 1) {
        position[index] = 0;
        return buildSubImage(orderIndex + 1, position);
    }
    auto collection = dravel::MultiImageViewFactory::create();
    for (uint64_t j = 0; j < m_planes->size(kind); ++j) {
        position[index] = j;
        auto subImage = buildSubImage(orderIndex + 1, position);
        // Every frame of a CHANNEL stack has its interpretation set to UNKNOWN before stacking.
        collection->addFrame(kind == ImageDimension::CHANNEL ? withUnknownInterpretation(subImage) : subImage);
    }
    return dravel::ImageViewFactory::stack(collection, kind);
}

std::shared_ptr<dravel::ImageView> OmeTiffDataSetBuilder::plane(const Position& position)
{
    const auto z = position[INDEX_DIM_SLICE];
    const auto c = position[INDEX_DIM_CHANNEL];
    const auto t = position[INDEX_DIM_SEQUENCE];
    const auto& source = m_planes->at(z, c, t);
    // An unassigned plane gives the shared plane of zeros instead of an error.
    if (!source)
        return zeroPlane();
    auto frame = m_files->frame(source->file, source->ifd);
    // Each plane must match the reference's type and shape so the stack is uniform; a mismatch
    // throws with both descriptions.
    if (frame->dataType() != m_type || frame->shape() != m_reference->shape())
        throw dravel::Error(fmt::format("Error in OME XML: plane Z={}, C={}, T={} ({}) differs from the image's first "
                                        "plane ({})",
                                        z, c, t, _describe(frame->dataType(), frame->shape()),
                                        _describe(m_type, m_reference->shape())));
    return frame;
}

std::shared_ptr<dravel::ImageView> OmeTiffDataSetBuilder::zeroPlane()
{
    // Made once, lazily, with the reference's shape, type and properties; every missing plane
    // answers this same view, which withUnknownInterpretation relies on.
    if (!m_zeroPlane) {
        // One element's bytes, all zero, as the uniform value.
        const std::vector<uint8_t> zero(static_cast<std::size_t>(m_type.byteCount()), 0);
        auto uniform = dravel::ImageViewFactory::uniform(m_reference->shape(), m_type, zero.data());
        m_zeroPlane = dravel::ImageViewFactory::fromImageView(uniform, m_reference->properties(), nullptr);
    }
    return m_zeroPlane;
}

std::shared_ptr<dravel::ImageView> OmeTiffDataSetBuilder::withUnknownInterpretation(
    const std::shared_ptr<dravel::ImageView>& view)
{
    // Missing planes share one wrapped plane of zeros as they share the plane itself.
    if (view == m_zeroPlane) {
        if (!m_zeroChannelPlane)
            m_zeroChannelPlane = withUnknownInterpretationOf(view);
        return m_zeroChannelPlane;
    }
    return withUnknownInterpretationOf(view);
}

std::shared_ptr<dravel::ImageView> OmeTiffDataSetBuilder::withUnknownInterpretationOf(
    const std::shared_ptr<dravel::ImageView>& view)
{
    // The properties are cloned so the wrapped view's own properties stay unchanged.
    auto properties = view->properties()->clone();
    properties->imageInfo().setInterpretation(dravel::ImageInterpretation::UNKNOWN);
    return dravel::ImageViewFactory::fromImageView(view, properties, nullptr);
}

std::shared_ptr<dravel::ImageProperties> OmeTiffDataSetBuilder::buildProperties()
{
    auto properties = dravel::ImageProperties::fromDataType(m_type);
    auto& imageInfo = properties->imageInfo();
    imageInfo.setAxesInterpretation(m_axesInterpretation);
    // Read from the assembled view, so buildImage must set m_dataSet before calling this.
    imageInfo.setInterpretation(m_dataSet->properties()->imageInfo().interpretation());

    auto& calibration = properties->calibration();
    // Each spacing defaults to 1.0 when its attribute is absent.
    calibration.setSpacing({XMLHelper::getOptionalAttributeDoubleValue(m_pixelsInfo, "PhysicalSizeX", 1.0),
                            XMLHelper::getOptionalAttributeDoubleValue(m_pixelsInfo, "PhysicalSizeY", 1.0),
                            XMLHelper::getOptionalAttributeDoubleValue(m_pixelsInfo, "PhysicalSizeZ", 1.0)});

    std::vector<std::string> units;
    // Only the units present are gathered; the first one found in X, Y, Z order applies to every
    // axis.
    for (const char* name : {"PhysicalSizeXUnit", "PhysicalSizeYUnit", "PhysicalSizeZUnit"}) {
        std::string unit;
        if (XMLHelper::getOptionalAttributeStringValue(m_pixelsInfo, name, unit))
            units.push_back(unit);
    }
    if (!units.empty()) {
        if (std::any_of(units.begin(), units.end(), [&](const std::string& unit) { return unit != units.front(); }))
            PLUGIN_LOG_WARN("Multiple units found for dimensions - Only first read is used");
        calibration.setUnit(units.front());
    }
    return properties;
}

void OmeTiffDataSetBuilder::warnMissingPlanes() const
{
    const auto missing = m_planes->missingCount();
    if (missing == 0)
        return;
    // One entry for the whole image: a sparse data set must not flood the log.
    for (uint64_t t = 0; t < m_planes->size(ImageDimension::SEQUENCE); ++t) {
        for (uint64_t c = 0; c < m_planes->size(ImageDimension::CHANNEL); ++c) {
            for (uint64_t z = 0; z < m_planes->size(ImageDimension::SLICE); ++z) {
                if (!m_planes->at(z, c, t)) {
                    PLUGIN_LOG_WARN("No data available for {} of {} planes, first at Z={}, C={}, T={} - Filled with 0",
                                    missing, m_planes->planeCount(), z, c, t);
                    return;
                }
            }
        }
    }
}
