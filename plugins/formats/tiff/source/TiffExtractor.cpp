// TiffExtractor: frames built on demand and kept, the directory count, one instantiation per frame kind.
#include "TiffExtractor.h"

#include "OstrikTiffFrameExtractor.h"
#include "StandardTiffFrameExtractor.h"
#include "TiffHandle.h"
#include "ViewOriginExtensionImpl.h"
#include "ZelvarTiffFrameExtractor.h"

#include <dravel/Error.h>

#include <fmt/format.h>

#include <tiffio.h>

#include <limits>

template <typename FRAME_EXTRACTOR>
TiffExtractor<FRAME_EXTRACTOR>::TiffExtractor(std::shared_ptr<TiffHandle> handle, const sorvex::OptionMap& options)
    : m_tiff(std::move(handle)), m_options(options)
{
    // Frame 0 takes this origin as its parent's: it must exist first.
    m_extensions.add(std::make_shared<ViewOriginExtensionImpl>(fmt::format("{0} Extractor", "TiffPlugin"),
                                                               m_tiff->dataOrigin()));
    const auto lock = m_tiff->lock();
    m_frames.emplace(0, std::make_shared<FRAME_EXTRACTOR>(m_tiff, 0, this, m_options));
    m_capabilities = dravel::MultiImageCapability::READ;
}

template <typename FRAME_EXTRACTOR>
TiffExtractor<FRAME_EXTRACTOR>::~TiffExtractor() = default;

template <typename FRAME_EXTRACTOR>
dravel::MultiImageCapabilitySet TiffExtractor<FRAME_EXTRACTOR>::capabilities() const
{
    return m_capabilities;
}

template <typename FRAME_EXTRACTOR>
uint64_t TiffExtractor<FRAME_EXTRACTOR>::frameCount() const
{
    // Counting walks the directory chain through the shared handle.
    const auto lock = m_tiff->lock();
    if (!m_lazyFrameCount) {
        m_frameCount = m_tiff->call([](TIFF* tif) { return TIFFNumberOfDirectories(tif); });
        m_lazyFrameCount = true;
    }
    return m_frameCount;
}

template <typename FRAME_EXTRACTOR>
std::shared_ptr<dravel::ImageView> TiffExtractor<FRAME_EXTRACTOR>::frame(uint64_t index)
{
    // Frames of one view may be asked for on several threads: the frames kept and the handle
    // that builds a new one are under the handle's lock.
    const auto lock = m_tiff->lock();
    if (auto found = m_frames.find(index); found != m_frames.end())
        return found->second;
    // libtiff numbers directories with 32 bits: a larger index must not alias a lower one.
    if (index > std::numeric_limits<uint32_t>::max())
        throw dravel::Error("Impossible to open frame");
    auto frame = std::make_shared<FRAME_EXTRACTOR>(m_tiff, index, this, m_options);
    m_frames.emplace(index, frame);
    return frame;
}

template <typename FRAME_EXTRACTOR>
std::shared_ptr<const dravel::MetadataNode> TiffExtractor<FRAME_EXTRACTOR>::metadata() const
{
    return nullptr;
}

template class TiffExtractor<StandardTiffFrameExtractor>;
template class TiffExtractor<ZelvarTiffFrameExtractor>;
template class TiffExtractor<OstrikTiffFrameExtractor>;
