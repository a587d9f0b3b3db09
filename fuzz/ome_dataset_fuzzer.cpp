// Fuzz target: OME-TIFF data sets written to a temporary folder and opened by path, so that the
// OME-XML names further data files and a companion metadata file that really exist. Besides
// every refusal being a dravel::Error (or an XML parser error), no file outside the data set's folder may be opened
// (a valid TIFF waits beside the folder for a name that leaves it).
//
// The input is either a TIFF file, written as the data set's main file as it is (OME-TIFF
// files serve as seeds), or OME-XML for the ImageDescription of a small main file, optionally
// followed by a NUL and the text of the companion file "meta.companion.ome".

#include "FuzzFiles.h"
#include "FuzzTiff.h"
#include "FuzzViews.h"
#include "OpenGuard.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// <root>/secret.ome.tif, and the data set in <root>/set: main.ome.tif (rewritten for each
// input), data1.ome.tif (3 directories), data2.tif (2), sub/data3.ome.tif (1) and the
// companion file.
class DataSetFolder {
public:
    DataSetFolder() : m_root("sorvex-fuzz-ome"), m_set(m_root.path() + "/set")
    {
        std::filesystem::create_directories(m_set + "/sub");
        sorvex_fuzz::writeFile(m_root.path() + "/secret.ome.tif", sorvex_fuzz::writeSmallTiff({}));
        writeData("data1.ome.tif", 3);
        writeData("data2.tif", 2);
        writeData("sub/data3.ome.tif", 1);
    }

    const std::string& set() const { return m_set; }
    std::string mainFile() const { return m_set + "/main.ome.tif"; }
    std::string companionFile() const { return m_set + "/meta.companion.ome"; }

private:
    void writeData(const std::string& name, uint16_t directories) const
    {
        sorvex_fuzz::SmallTiff content;
        content.directories = directories;
        sorvex_fuzz::writeFile(m_set + "/" + name, sorvex_fuzz::writeSmallTiff(content));
    }

    sorvex_fuzz::TempFolder m_root;
    std::string m_set;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    static const DataSetFolder folder;
    auto& extractor = sorvex_fuzz::tiffExtractor();

    if (sorvex_fuzz::isTiff(data, size)) {
        sorvex_fuzz::writeFile(folder.mainFile(), std::vector<uint8_t>(data, data + size));
        sorvex_fuzz::writeFile(folder.companionFile(), std::string());
    } else {
        const std::string input(reinterpret_cast<const char*>(data), size);
        const auto split = input.find('\0');
        sorvex_fuzz::SmallTiff main;
        main.description = input.substr(0, split);
        main.directories = 4;
        if (main.description.empty())
            return 0;
        sorvex_fuzz::writeFile(folder.mainFile(), sorvex_fuzz::writeSmallTiff(main));
        sorvex_fuzz::writeFile(folder.companionFile(), split == std::string::npos ? std::string() : input.substr(split + 1));
    }

    sorvex_fuzz::OpenGuard guard("the OME-TIFF reader",
                                 [&](const std::string& path) { return sorvex_fuzz::isInside(path, folder.set()); });
    sorvex_fuzz::readRefusalsAccepted([&] { sorvex_fuzz::exerciseView(extractor.open(folder.mainFile(), "TIFF", {})); });
    return 0;
}
