// TiffSelector: the flavour of a TIFF source (Zelvar, Ostrik, OME-TIFF, plain) chosen at open, and its view.
#pragma once

#include <dravel/Stream.h>
#include <dravel/View.h>
#include <sorvex/OptionMap.h>

#include <memory>
#include <string>

class TiffHandle;

// Opens a TIFF source once and decides its flavour from the content alone (Zelvar, Ostrik,
// OME-TIFF, else ordinary TIFF). A source with one image gives that image's view, one with
// several a multi-image view. The format name plays no part.
class TiffSelector {
public:
    TiffSelector() = delete;

    // dravel::InvalidArgument "Bad input storage" for an empty stream; dravel::Error
    // "Input DataAccess is not readable" for one without READ.
    static std::shared_ptr<dravel::View> select(std::shared_ptr<dravel::StreamAccess> stream, const std::string& format,
                                                const sorvex::OptionMap& options);
    static std::shared_ptr<dravel::View> select(const std::string& path, const std::string& format,
                                                const sorvex::OptionMap& options);

private:
    // The view of a Zelvar or Ostrik file; empty for any other file.
    static std::shared_ptr<dravel::View> openZelvar(const std::shared_ptr<TiffHandle>& handle,
                                                    const sorvex::OptionMap& options);
    // Whether a second directory exists; it is then the handle's current one.
    static bool isMultiImage(const std::shared_ptr<TiffHandle>& handle);
    // `mainPath`: the file's path when it was opened by path.
    static std::shared_ptr<dravel::View> handleOmeTiffExtractor(const std::shared_ptr<TiffHandle>& handle,
                                                                const sorvex::OptionMap& options,
                                                                const std::string& mainPath = std::string());
    template <typename EXTRACTOR>
    static std::shared_ptr<dravel::View> handleTiffExtractor(const std::shared_ptr<TiffHandle>& handle,
                                                             const sorvex::OptionMap& options);
};
