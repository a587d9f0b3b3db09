// The WebP reader's entry object.
#pragma once

#include "AbstractExtractorPlugin.h"
#include "WebPExtractor.h"

// Opens WebP files, streams and storages as WebPExtractor views. It holds no data, so the
// exported object is usable as soon as the library is mapped.
class WebPExtractorPlugin : public AbstractExtractorPlugin<WebPExtractor> {
public:
    constexpr WebPExtractorPlugin() = default;
    ~WebPExtractorPlugin() override;

    const StringSet& supportedFormats() const override;
    const StringMap& extensionMap() const override;

private:
    static const StringSet s_supportedFormats;
    static const StringMap s_extensionMapping;
};

extern __attribute__((visibility("default"))) WebPExtractorPlugin sorvex_extractor_plugin;
