#pragma once

// The TIFF plug-in library loaded the way the host loads it, once per test process.

#include <sorvex/Plugin.h>
#include <sorvex/PluginLibrary.h>

#include <dravel/Enums.h>

#include <spdlog/logger.h>
#include <spdlog/spdlog.h>

#include <memory>

class LoadedTiffPlugin {
public:
    static LoadedTiffPlugin& instance()
    {
        static LoadedTiffPlugin loaded;
        return loaded;
    }

    sorvex::ExtractorPlugin& extractor() const { return *m_library.extractor(); }
    sorvex::WriterPlugin& writer() const { return *m_library.writer(); }
    // The library's own logger, to attach a LogCapture to.
    const std::shared_ptr<spdlog::logger>& logger() const { return m_logger; }

private:
    LoadedTiffPlugin() : m_library(SORVEX_TIFF_PLUGIN_PATH)
    {
        // The plug-in code linked into the tests may hold the name already; the library then
        // registers its own logger, whose name is freed again for the linked code.
        spdlog::drop("TiffPlugin");
        m_library.extractor()->initLog(dravel::LogLevel::LOG_INFO);
        m_logger = spdlog::get("TiffPlugin");
        spdlog::drop("TiffPlugin");
    }

    sorvex::PluginLibrary m_library;
    std::shared_ptr<spdlog::logger> m_logger; // released before the library
};
