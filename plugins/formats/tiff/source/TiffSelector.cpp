// TiffSelector: the flavour of a TIFF source chosen at open, and the image or multi-image view built for it.
#include "TiffSelector.h"

#include "OmeTiffExtractor.h"
#include "OstrikTiffFrameExtractor.h"
#include "StandardTiffFrameExtractor.h"
#include "TiffExtractor.h"
#include "TiffHandle.h"
#include "ZelvarTiffFrameExtractor.h"

#include <dravel/Error.h>
#include <dravel/Factories.h>

// The handle counts as multi-image when directory 1 can be selected, that is when the file has at
// least a second page. The current directory moves as a side effect, which is why isOme and
// isZelvar select directory 0 again before they read.
bool TiffSelector::isMultiImage(const std::shared_ptr<TiffHandle>& handle)
{
    return handle->selectDirectory(1);
}

// Builds the extractor over every page. It returns the extractor itself as a multi-image view when
// a second directory exists, and otherwise only its frame 0.
template <typename EXTRACTOR>
std::shared_ptr<dravel::View> TiffSelector::handleTiffExtractor(const std::shared_ptr<TiffHandle>& handle,
                                                                const sorvex::OptionMap& options)
{
    auto extractor = std::make_shared<EXTRACTOR>(handle, options);
    if (isMultiImage(handle))
        return extractor;
    // The frame outlives the multi-frame view, which only served to build it.
    return extractor->frame(0);
}

// The checks run in a fixed order: Zelvar first, then OME, then standard TIFF. A file that carries
// both the Zelvar tag and an OME description therefore opens as Zelvar.
std::shared_ptr<dravel::View> TiffSelector::select(std::shared_ptr<dravel::StreamAccess> stream,
                                                   const std::string& /*format*/, const sorvex::OptionMap& options)
{
    // A null stream throws InvalidArgument and a stream without READ capability throws Error, both
    // before any handle is built.
    if (!stream)
        throw dravel::InvalidArgument("Bad input storage");
    if (!stream->capabilities().has(dravel::StreamAccessCapability::READ))
        throw dravel::Error("Input DataAccess is not readable");

    // The stream is moved into the handle, so the local stream is not used after this line.
    const auto handle = std::make_shared<TiffHandle>(std::move(stream), "r");
    if (auto view = openZelvar(handle, options))
        return view;
    // Over a stream the data set's other files are reached through the caller's stream.
    if (handle->isOme())
        return handleOmeTiffExtractor(handle, options);
    return handleTiffExtractor<TiffExtractor<StandardTiffFrameExtractor>>(handle, options);
}

// Unlike the stream overload, this one makes no readability check of its own before opening the
// handle by path.
std::shared_ptr<dravel::View> TiffSelector::select(const std::string& path, const std::string& /*format*/,
                                                   const sorvex::OptionMap& options)
{
    auto handle = std::make_shared<TiffHandle>(path, "r");
    if (auto view = openZelvar(handle, options))
        return view;
    if (handle->isOme()) {
        // The data set's companion and data files are opened through the storage of a host stream.
        auto stream = dravel::StreamAccessFactory::openFileRead(path);
        // The path-based handle is replaced by a stream-based one over the same file, and the path
        // is passed on as mainPath only in this overload.
        handle = std::make_shared<TiffHandle>(std::move(stream), "r", dravel::ViewDataOrigin::DRIVE);
        return handleOmeTiffExtractor(handle, options, path);
    }
    return handleTiffExtractor<TiffExtractor<StandardTiffFrameExtractor>>(handle, options);
}

// Returns null for NOT_ZELVAR so both select overloads fall through to the OME and standard
// checks.
std::shared_ptr<dravel::View> TiffSelector::openZelvar(const std::shared_ptr<TiffHandle>& handle,
                                                       const sorvex::OptionMap& options)
{
    switch (handle->isZelvar()) {
    case TiffHandle::ZELVAR_STANDARD:
        return handleTiffExtractor<TiffExtractor<ZelvarTiffFrameExtractor>>(handle, options);
    case TiffHandle::OSTRIK_ZELVAR:
        return handleTiffExtractor<TiffExtractor<OstrikTiffFrameExtractor>>(handle, options);
    case TiffHandle::NOT_ZELVAR:
        break;
    }
    return nullptr;
}

// Unlike handleTiffExtractor, the single-frame case is decided by the extractor's frame count, not
// by whether a second directory exists.
std::shared_ptr<dravel::View> TiffSelector::handleOmeTiffExtractor(const std::shared_ptr<TiffHandle>& handle,
                                                                   const sorvex::OptionMap& options,
                                                                   const std::string& mainPath)
{
    auto extractor = std::make_shared<OmeTiffExtractor>(handle, options, mainPath);
    if (extractor->frameCount() == 1)
        return extractor->frame(0);
    return extractor;
}
