#include "OmeDataFiles.h"

#include "OmeResource.h"
#include "StandardTiffFrameExtractor.h"
#include "TiffHandle.h"

#include <dravel/Error.h>
#include <dravel/Extensions.h>

#include <fmt/format.h>

OmeDataFiles::OmeDataFiles(std::shared_ptr<FileView> mainFile, std::string mainUuid)
    : m_mainUuid(trim(mainUuid))
{
    if (!mainFile)
        throw dravel::Error("OME-TIFF data set without a main file");
    m_files.push_back(std::move(mainFile));
}

std::string OmeDataFiles::trim(const std::string& text)
{
    const char* const WHITE_SPACE = " \t\r\n";
    const auto first = text.find_first_not_of(WHITE_SPACE);
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(WHITE_SPACE);
    return text.substr(first, last - first + 1);
}

uint32_t OmeDataFiles::fileFor(const std::string& uuid, const std::string& fileName)
{
    const auto identity = trim(uuid);
    if (identity == m_mainUuid)
        return MAIN_FILE;
    if (const auto known = m_fileByUuid.find(identity); known != m_fileByUuid.end())
        return known->second;
    m_files.push_back(open(fileName));
    const auto index = static_cast<uint32_t>(m_files.size() - 1);
    m_fileByUuid.emplace(identity, index);
    return index;
}

std::shared_ptr<OmeDataFiles::FileView> OmeDataFiles::open(const std::string& fileName)
{
    const auto& mainHandle = mainFile()->handle();
    auto stream = OmeResource::open(mainHandle->srcStream(), fileName);
    // The further files come from where the main file came from.
    const auto origin = mainFile()->viewOrigin()->dataOrigin();
    auto handle = std::make_shared<TiffHandle>(std::move(stream), "r", origin);
    return std::make_shared<FileView>(std::move(handle));
}

std::shared_ptr<dravel::ImageView> OmeDataFiles::frame(uint32_t file, uint32_t ifd)
{
    return m_files.at(file)->frame(ifd);
}

uint64_t OmeDataFiles::directoryCount(uint32_t file)
{
    return m_files.at(file)->frameCount();
}
