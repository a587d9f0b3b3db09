// OmeTiffExtractor: the multi-image view of an OME-TIFF data set, one frame per Image element.
#pragma once

#include "AbstractExtractorMulti.h"

#include <dravel/FlagSet.h>
#include <dravel/Stream.h>
#include <dravel/View.h>
#include <sorvex/OptionMap.h>

#include <boost/property_tree/ptree.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class StandardTiffFrameExtractor;
class TiffHandle;
template <typename FRAME_EXTRACTOR>
class TiffExtractor;

// The multi-image view of an OME-TIFF data set: one frame per Image element of the OME-XML held
// in the first image description (or in the companion metadata file that a BinaryOnly element
// names), each assembled at construction from the TIFF frames of the data set's files.
class OmeTiffExtractor : public AbstractExtractorMulti {
public:
    // `options` has no effect on OME-TIFF data sets. The handle must have been opened over a host
    // stream whenever the data set names other files: they are opened through its storage.
    // `mainPath`, when the file was opened by path, lets a name of the main file be known as such.
    OmeTiffExtractor(std::shared_ptr<TiffHandle> handle, const sorvex::OptionMap& options,
                     const std::string& mainPath = std::string());
    ~OmeTiffExtractor() override;

    dravel::MultiImageCapabilitySet capabilities() const override;
    uint64_t frameCount() const override;
    // dravel::Error "Requested frame index is out of bound" at or beyond frameCount().
    std::shared_ptr<dravel::ImageView> frame(uint64_t index) override;

private:
    std::string readImageDescription() const;
    std::optional<std::string> soleFileName();
    boost::property_tree::ptree readOMESectionFromMetadataFile(boost::property_tree::ptree& section);
    void buildMetadata();
    void buildImages();

    std::shared_ptr<TiffExtractor<StandardTiffFrameExtractor>> m_multiImage;
    std::shared_ptr<TiffHandle> m_handler;
    boost::property_tree::ptree m_omeXml;
    uint64_t m_frameCount = 0;
    std::string m_currentUuid;
    std::vector<std::shared_ptr<dravel::ImageView>> m_frames;
    std::vector<boost::property_tree::ptree> m_imageSections;
    std::shared_ptr<dravel::StreamAccess> m_streamMetadataFile;
    std::string m_mainPath;
};
