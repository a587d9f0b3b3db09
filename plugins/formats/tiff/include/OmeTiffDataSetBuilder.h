// OmeTiffDataSetBuilder: one OME Image element made into one image view.
#pragma once

#include "OmePlaneTable.h"

#include <dravel/DataType.h>
#include <dravel/Enums.h>
#include <dravel/MetadataNode.h>
#include <dravel/Properties.h>
#include <dravel/View.h>

#include <boost/property_tree/ptree.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class OmeDataFiles;

// Turns one Image element of an OME-XML document into one image view of two to five
// dimensions. The constructor reads the Pixels element and fills the plane table from its
// TiffData elements; buildImage stacks the planes (TIFF frames of the data set's files, or a plane
// of zeros where no TiffData provides one) dimension by dimension.
//
// The image takes its element type and plane shape from its own first plane, and every other
// plane must agree with it.
class OmeTiffDataSetBuilder {
public:
    // `files` and `budget` are shared by every Image of the data set (the budget must outlive the
    // builder); `metadata` is the tree every image answers.
    OmeTiffDataSetBuilder(boost::property_tree::ptree& imageSection, std::shared_ptr<OmeDataFiles> files,
                          std::shared_ptr<const dravel::MetadataNode> metadata, OmePlaneBudget& budget);

    // Assembled on the first call; the same view afterwards.
    std::shared_ptr<dravel::ImageView> buildImage();

private:
    // X, Y, Z, C, T, indexed by dimension kind.
    using Position = std::array<uint64_t, 5>;

    // One TiffData element: `count` planes from (firstZ, firstC, firstT) in directories from `ifd`.
    struct TiffDataRun {
        uint32_t file = 0;
        uint64_t ifd = 0;
        uint64_t firstZ = 0;
        uint64_t firstC = 0;
        uint64_t firstT = 0;
        uint64_t count = 1;
        // PlaneCount was absent and no IFD given: the run covers as much of the file as fits.
        bool countDefaulted = false;
    };

    void readTiffData();
    void chooseReferencePlane();
    void buildShape(uint64_t sizeX, uint64_t sizeY, uint64_t sizeZ, uint64_t sizeC, uint64_t sizeT,
                    OmePlaneTable::Order order, OmePlaneBudget& budget);
    void fillPlaneTable();

    // Stacks the kinds from order()[orderIndex] on; past the last kind, the plane at `position`.
    std::shared_ptr<dravel::ImageView> buildSubImage(std::size_t orderIndex, Position position);
    std::shared_ptr<dravel::ImageView> plane(const Position& position);
    std::shared_ptr<dravel::ImageView> zeroPlane();
    // A sub-image stacked along CHANNEL: its own interpretation no longer describes an element.
    std::shared_ptr<dravel::ImageView> withUnknownInterpretation(const std::shared_ptr<dravel::ImageView>& view);
    static std::shared_ptr<dravel::ImageView> withUnknownInterpretationOf(const std::shared_ptr<dravel::ImageView>& view);
    std::shared_ptr<dravel::ImageProperties> buildProperties();
    void warnMissingPlanes() const;

    boost::property_tree::ptree m_pixelsInfo;
    std::shared_ptr<OmeDataFiles> m_files;
    std::shared_ptr<const dravel::MetadataNode> m_metadata;
    std::vector<TiffDataRun> m_runs;
    // The plane that gives the image its element type and plane shape.
    std::shared_ptr<dravel::ImageView> m_reference;
    dravel::DataType m_type;
    dravel::ImageType m_axesInterpretation;
    std::optional<OmePlaneTable> m_planes;
    // One plane of zeros serves every missing plane.
    std::shared_ptr<dravel::ImageView> m_zeroPlane;
    std::shared_ptr<dravel::ImageView> m_zeroChannelPlane;
    std::shared_ptr<dravel::ImageView> m_dataSet;
};
