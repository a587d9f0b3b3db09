// OmeTiffExtractor: the OME-XML read (inline or from a companion file) and every Image built at open.
#include "OmeTiffExtractor.h"

#include "OmeCompanionFile.h"
#include "OmeDataFiles.h"
#include "OmeResource.h"
#include "OmeTiffDataSetBuilder.h"
#include "StandardTiffFrameExtractor.h"
#include "TiffExtractor.h"
#include "TiffHandle.h"
#include "ViewOriginExtensionImpl.h"
#include "XMLHelper.h"

#include <dravel/Error.h>
#include <dravel/Factories.h>
#include <dravel/MetadataNode.h>
#include <dravel/VariantDataValue.h>

#include <fmt/format.h>

#include <exception>
#include <filesystem>

namespace pt = boost::property_tree;

// The handle is copied into the TIFF extractor and only then moved into m_handler. Members
// initialize in declaration order, not in the order of this list, so this works only while
// m_multiImage is declared before m_handler.
OmeTiffExtractor::OmeTiffExtractor(std::shared_ptr<TiffHandle> handle, const sorvex::OptionMap& /*options*/,
                                   const std::string& mainPath)
    : m_multiImage(std::make_shared<TiffExtractor<StandardTiffFrameExtractor>>(handle)),
      m_handler(std::move(handle)),
      m_mainPath(mainPath)
{
    m_capabilities = dravel::MultiImageCapability::READ;
    // The OME-XML always comes from the ImageDescription of the first TIFF directory.
    // readImageDescription throws when that directory has none.
    m_omeXml = XMLHelper::parseXml(readImageDescription());

    try {
        // get_child throws when the document has no OME root. The catch below turns that into an
        // "Invalid OME-XML data" error.
        auto omeSection = m_omeXml.get_child("OME");
        // When the attribute is absent, m_currentUuid stays empty. soleFileName treats an empty
        // UUID as the condition for its single-file shortcut.
        XMLHelper::getOptionalAttributeStringValue(omeSection, "UUID", m_currentUuid);
        if (auto binaryOnly = omeSection.get_child_optional("BinaryOnly")) {
            auto binaryOnlySection = *binaryOnly;
            // From here on, the Image elements come from the companion document, not from the TIFF
            // itself. buildMetadata runs only in this branch, because it copies the companion text
            // that the previous call just stored.
            omeSection = readOMESectionFromMetadataFile(binaryOnlySection);
            buildMetadata();
        }
        // Only direct children named Image are taken, in document order. Frame index i is
        // therefore the i-th Image element.
        for (auto& [name, child] : omeSection) {
            if (name == "Image")
                m_imageSections.push_back(child);
        }
    } catch (const std::exception& e) {
        // Any std::exception raised while reading sections, including companion-file failures, is
        // rethrown as one dravel::Error with the original text appended.
        throw dravel::Error(fmt::format("Invalid OME-XML data: missing section - {}", e.what()));
    }
    // An empty view would hide a data set that cannot be read as one.
    if (m_imageSections.empty())
        throw dravel::Error("Invalid OME-XML data: the document has no Image element");
    // The frame count is the number of Image elements, not the number of TIFF directories.
    m_frameCount = m_imageSections.size();

    buildImages();

    // The extension keeps raw pointers into images owned by m_frames, so it is valid only while
    // those images live.
    std::vector<dravel::View*> parents;
    for (const auto& image : m_frames)
        parents.push_back(image.get());
    m_extensions.add(std::make_shared<ViewOriginExtensionImpl>(fmt::format("{0} Extractor", "TiffPlugin"), parents));
}

OmeTiffExtractor::~OmeTiffExtractor() = default;

// Looks up the node "TIFF/ImageDescription" in frame 0's metadata. Both a missing node and a node
// without a value raise the same error.
std::string OmeTiffExtractor::readImageDescription() const
{
    const auto metadata = m_multiImage->frame(0)->metadata();
    const auto node = dravel::MetadataNodeHelper::getNode(metadata, "TIFF/ImageDescription");
    if (!node || !node->value())
        throw dravel::Error("Invalid OME-XML data: the first directory has no image description");
    return dravel::VariantDataValueConverter::toString(node->value());
}

void OmeTiffExtractor::buildImages()
{
    // An empty m_mainPath is passed on as no path at all, not as an empty path.
    auto files = std::make_shared<OmeDataFiles>(
        m_multiImage, m_currentUuid,
        m_mainPath.empty() ? std::nullopt : std::optional<std::filesystem::path>(m_mainPath));
    // Set only when soleFileName finds a UUID-less document that names a single file throughout.
    if (const auto fileName = soleFileName())
        files->setSoleFileName(*fileName);
    // One tree for every image: the OME-XML it holds is kept once, not once per image.
    const auto frameMetadata = m_multiImage->frame(0)->metadata();
    // Frame 0's metadata is cloned once and shared by every builder. When frame 0 has no metadata,
    // each builder receives null.
    std::shared_ptr<const dravel::MetadataNode> metadata = frameMetadata ? frameMetadata->clone() : nullptr;
    // Every Image is read and charged to the budget before any is assembled: a data set that asks
    // for too many planes is refused before it costs more than its plane tables.
    OmePlaneBudget budget;
    // Builders are kept in a vector so that all of them exist before the first buildImage call.
    std::vector<std::unique_ptr<OmeTiffDataSetBuilder>> builders;
    builders.reserve(m_imageSections.size());
    for (auto& section : m_imageSections)
        builders.push_back(std::make_unique<OmeTiffDataSetBuilder>(section, files, metadata, budget));
    m_frames.reserve(m_frameCount);
    for (auto& builder : builders) {
        // Resetting each builder right after its image is built releases its state before the next
        // image is assembled.
        m_frames.push_back(builder->buildImage());
        builder.reset();
    }
}

// A document without UUID whose every TiffData names one and the same file: the way some
// acquisition programs describe a single-file data set, naming the file itself.
std::optional<std::string> OmeTiffExtractor::soleFileName()
{
    // A document with a UUID never takes the single-file shortcut.
    if (!m_currentUuid.empty())
        return std::nullopt;
    std::optional<std::string> sole;
    for (auto& image : m_imageSections) {
        auto pixels = image.get_child_optional("Pixels");
        // One Image without Pixels is enough to drop the shortcut for the whole document.
        if (!pixels)
            return std::nullopt;
        for (auto& [name, tiffData] : *pixels) {
            if (name != "TiffData")
                continue;
            auto uuid = tiffData.get_child_optional("UUID");
            std::string fileName;
            // Example: TiffData names "a.tif" then "a.tif" gives "a.tif", while "a.tif" then
            // "b.tif" gives nothing. A TiffData with no UUID child or no FileName also gives
            // nothing. If no TiffData exists at all, sole stays empty.
            if (!uuid || !XMLHelper::getOptionalAttributeStringValue(*uuid, "FileName", fileName) ||
                (sole && *sole != fileName))
                return std::nullopt;
            sole = fileName;
        }
    }
    return sole;
}

pt::ptree OmeTiffExtractor::readOMESectionFromMetadataFile(pt::ptree& section)
{
    const auto fileName = XMLHelper::getAttributeStringValue(section, "MetadataFile");
    {
        // The stream is opened relative to the TIFF's source stream and is closed at the end of
        // this block. The data lives on in m_streamMetadataFile, which buildMetadata reads.
        const auto stream = OmeResource::open(m_handler->srcStream(), fileName);
        m_streamMetadataFile = OmeCompanionFile::readInMemory(stream, fileName);
    }
    const std::string text(static_cast<const char*>(m_streamMetadataFile->buffer()),
                           static_cast<std::size_t>(m_streamMetadataFile->bufferSize()));
    // The companion is parsed leniently, whereas the inline description uses parseXml. A companion
    // without an OME root raises an error naming the file.
    auto document = XMLHelper::parseLenientXml(text);
    auto ome = document.get_child_optional("OME");
    if (!ome)
        throw dravel::Error(fmt::format("XML read from Metadata file {} is invalid", fileName));
    return *ome;
}

void OmeTiffExtractor::buildMetadata()
{
    // Builds a root node with an OME-TIFF child. That child holds the companion's full text as
    // MetadataFile when a companion was read.
    m_metadata = dravel::MetadataNodeFactory::create("root");
    auto omeTiff = dravel::MetadataNodeFactory::create("OME-TIFF");
    if (m_streamMetadataFile) {
        const std::string text(static_cast<const char*>(m_streamMetadataFile->buffer()),
                               static_cast<std::size_t>(m_streamMetadataFile->bufferSize()));
        omeTiff->addChild(dravel::MetadataNodeFactory::create("MetadataFile", dravel::VariantDataValueFactory::create(text)));
    }
    m_metadata->addChild(omeTiff);
}

dravel::MultiImageCapabilitySet OmeTiffExtractor::capabilities() const
{
    // Always READ, the same value the constructor stores in m_capabilities.
    return dravel::MultiImageCapability::READ;
}

uint64_t OmeTiffExtractor::frameCount() const
{
    return m_frameCount;
}

std::shared_ptr<dravel::ImageView> OmeTiffExtractor::frame(uint64_t index)
{
    // Indexes at or past the number of built images throw rather than return null.
    if (index >= m_frames.size())
        throw dravel::Error("Requested frame index is out of bound");
    return m_frames[index];
}
