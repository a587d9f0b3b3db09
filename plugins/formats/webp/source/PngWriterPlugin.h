// The WebP writer's entry object (its class name is historical).
#pragma once

#include "AbstractWriterPlugin.h"
#include "WebPWriter.h"

// Opens WebPWriter objects. It holds no data, so the exported object is usable as soon as the
// library is mapped.
class PngWriterPlugin : public AbstractWriterPlugin<WebPWriter> {
public:
    constexpr PngWriterPlugin() = default;
    ~PngWriterPlugin() override;

    const StringSet& supportedFormats() const override;
    const StringMap& extensionMap() const override;

private:
    static const StringSet s_supportedFormats;
    static const StringMap s_extensionMapping;
};

extern __attribute__((visibility("default"))) PngWriterPlugin sorvex_writer_plugin;
