// OmeDataFiles: the TIFF files of one OME-TIFF data set, found by UUID and opened once each.
#pragma once

#include "TiffExtractor.h"

#include <dravel/View.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <vector>

class StandardTiffFrameExtractor;

// The TIFF files of one OME-TIFF data set: the main file and every further file that its
// TiffData elements name by UUID. Each further file is opened once, on first use, and shared by
// every Image of the data set; a frame taken twice is the same frame object. A name that resolves
// to the main file is the main file: it is never opened a second time.
class OmeDataFiles {
public:
    using FileView = TiffExtractor<StandardTiffFrameExtractor>;

    static constexpr uint32_t MAIN_FILE = 0;

    // `mainUuid` is the UUID attribute of the main file's OME element (empty when it has none);
    // `mainPath` the main file's path when it was opened by path (a name that gives the same file,
    // by name or by device and inode, is then known as the main file).
    OmeDataFiles(std::shared_ptr<FileView> mainFile, std::string mainUuid,
                 std::optional<std::filesystem::path> mainPath = std::nullopt);

    // The one name that every TiffData of a data set without UUID gives its data file: when no
    // file of that name is beside the main file, the data set was renamed and the main file is
    // read in its place (with a warning).
    void setSoleFileName(std::string fileName) { m_soleFileName = std::move(fileName); }

    // The file whose UUID text is `uuid` (compared without surrounding white space): MAIN_FILE for
    // the main file's own UUID, else the further file `fileName`, opened beside the main file.
    uint32_t fileFor(const std::string& uuid, const std::string& fileName);

    // Frame `ifd` of a file returned by fileFor.
    std::shared_ptr<dravel::ImageView> frame(uint32_t file, uint32_t ifd);
    // The number of directories of a file returned by fileFor.
    uint64_t directoryCount(uint32_t file);

    const std::shared_ptr<FileView>& mainFile() const { return m_files.front(); }

    // XML white space removed from both ends.
    static std::string trim(const std::string& text);

private:
    bool isMainFile(const std::string& fileName) const;
    // The index of the further file `fileName`, opened now; MAIN_FILE for a renamed data set.
    uint32_t openFurther(const std::string& fileName);

    std::string m_mainUuid;
    std::optional<std::filesystem::path> m_mainPath;
    std::optional<std::string> m_soleFileName;
    std::vector<std::shared_ptr<FileView>> m_files;
    std::map<std::string, uint32_t> m_fileByUuid;
};
