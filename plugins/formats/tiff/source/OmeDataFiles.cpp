// OmeDataFiles: the main file and the further data files it names, found by UUID and opened once.
#include "OmeDataFiles.h"

#include "OmeResource.h"
#include "PluginLogger.h"
#include "StandardTiffFrameExtractor.h"
#include "TiffHandle.h"

#include <dravel/Error.h>
#include <dravel/Extensions.h>

#include <fmt/format.h>

// The main file is the first entry of m_files, and its UUID is stored trimmed so fileFor compares
// like with like.
OmeDataFiles::OmeDataFiles(std::shared_ptr<FileView> mainFile, std::string mainUuid,
                           std::optional<std::filesystem::path> mainPath)
    : m_mainUuid(trim(mainUuid)), m_mainPath(std::move(mainPath))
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

// The UUID decides first: the main UUID, then any UUID already resolved; only a new UUID leads to
// the name, and its result is remembered so each UUID opens at most one file.
uint32_t OmeDataFiles::fileFor(const std::string& uuid, const std::string& fileName)
{
    const auto identity = trim(uuid);
    if (identity == m_mainUuid)
        return MAIN_FILE;
    if (const auto known = m_fileByUuid.find(identity); known != m_fileByUuid.end())
        return known->second;
    // The name is checked before it is compared with the main file or opened, so a refused name
    // fails even when it would lead to the main file.
    OmeResource::checkName(fileName);
    const auto index = isMainFile(fileName) ? MAIN_FILE : openFurther(fileName);
    m_fileByUuid.emplace(identity, index);
    return index;
}

bool OmeDataFiles::isMainFile(const std::string& fileName) const
{
    if (!m_mainPath)
        return false;
    // A name that is the main file, lexically or as the same file on disk, maps to it instead of
    // opening a second handle; an error from equivalent, such as a missing file, counts as no
    // match.
    const auto candidate = m_mainPath->parent_path() / fileName;
    if (candidate.lexically_normal() == m_mainPath->lexically_normal())
        return true;
    std::error_code error;
    return std::filesystem::equivalent(candidate, *m_mainPath, error) && !error;
}

uint32_t OmeDataFiles::openFurther(const std::string& fileName)
{
    const auto& mainHandle = mainFile()->handle();
    std::shared_ptr<dravel::StreamAccess> stream;
    try {
        stream = OmeResource::open(mainHandle->srcStream(), fileName);
    } catch (const dravel::Error& error) {
        // Only the name held in m_soleFileName falls back to the main file when it cannot be
        // opened; any other failure propagates.
        if (fileName != m_soleFileName)
            throw;
        PLUGIN_LOG_WARN("Data file {} of the data set is not beside it ({}); the file renamed from it is read", fileName,
                        error.what());
        return MAIN_FILE;
    }
    // The further files come from where the main file came from.
    const auto origin = mainFile()->viewOrigin()->dataOrigin();
    auto handle = std::make_shared<TiffHandle>(std::move(stream), "r", origin);
    m_files.push_back(std::make_shared<FileView>(std::move(handle)));
    // m_files only grows, so an index handed out stays valid.
    return static_cast<uint32_t>(m_files.size() - 1);
}

std::shared_ptr<dravel::ImageView> OmeDataFiles::frame(uint32_t file, uint32_t ifd)
{
    // at() throws std::out_of_range for an index never handed out.
    return m_files.at(file)->frame(ifd);
}

uint64_t OmeDataFiles::directoryCount(uint32_t file)
{
    return m_files.at(file)->frameCount();
}
