// The plug-in interfaces: Plugin, FormatPlugin, ExtractorPlugin, WriterPlugin and ProtocolPlugin.
#pragma once

#include <dravel/Enums.h>
#include <dravel/Export.h>
#include <dravel/Stream.h>
#include <dravel/View.h>
#include <dravel/Writer.h>
#include <sorvex/OptionMap.h>
#include <sorvex/PluginVersion.h>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace sorvex {

// Plug-in objects hold no data: the constructors are constexpr so that the exported
// objects are constant-initialised, and every plug-in carries its own copy of the
// destructors.
class SORVEX_API Plugin {
public:
    using StringSet = std::unordered_set<std::string>;
    using StringMap = std::unordered_map<std::string, std::string>;

    constexpr Plugin() = default;
    virtual ~Plugin() = default;

    // Each of ExtractorPlugin, WriterPlugin and ProtocolPlugin answers with its own
    // PLUGIN_API_VERSION, which is 2 for all three.
    virtual uint64_t api() const = 0;
    // Returned by reference, as are version() and the sets and maps below, so each referenced
    // object must outlive the caller's use of it.
    virtual const std::string& name() const = 0;
    virtual const PluginVersion& version() const = 0;
    virtual void initLog(dravel::LogLevel level) = 0;
};

class SORVEX_API FormatPlugin : public Plugin {
public:
    constexpr FormatPlugin() = default;
    ~FormatPlugin() override = default;

    virtual const StringSet& supportedFormats() const = 0;
    // File extension (lower case, no dot) to format name.
    virtual const StringMap& extensionMap() const = 0;
};

// A reader: it turns a path, a sequential stream or random-access storage into a dravel::View,
// which callers test and downcast with ImageViewProvider or MultiImageViewProvider.
class SORVEX_API ExtractorPlugin : public FormatPlugin {
public:
    static constexpr uint64_t PLUGIN_API_VERSION = 2;

    constexpr ExtractorPlugin() = default;
    ~ExtractorPlugin() override = default;

    uint64_t api() const override { return PLUGIN_API_VERSION; }
    // The three overloads differ only in where the bytes come from; each also takes the format
    // name and the options map.
    virtual std::shared_ptr<dravel::View> open(const std::string& path, const std::string& format, const OptionMap& options) = 0;
    virtual std::shared_ptr<dravel::View> open(std::shared_ptr<dravel::StreamAccess> stream, const std::string& format,
                                               const OptionMap& options) = 0;
    virtual std::shared_ptr<dravel::View> open(std::shared_ptr<dravel::RandomAccess> storage, const std::string& format,
                                               const OptionMap& options) = 0;
};

// A writer: it binds a view to a destination and returns a dravel::Writer, whose writeAll, or
// writeInit, writeData and writeFinish, then produce the output.
class SORVEX_API WriterPlugin : public FormatPlugin {
public:
    static constexpr uint64_t PLUGIN_API_VERSION = 2;

    constexpr WriterPlugin() = default;
    ~WriterPlugin() override = default;

    uint64_t api() const override { return PLUGIN_API_VERSION; }
    virtual std::shared_ptr<dravel::Writer> open(std::shared_ptr<dravel::View> view, const std::string& path,
                                                 const std::string& format, const OptionMap& options) = 0;
    // Unlike the reader there is no RandomAccess form: output goes only to a path or a sequential
    // stream.
    virtual std::shared_ptr<dravel::Writer> open(std::shared_ptr<dravel::View> view, std::shared_ptr<dravel::StreamAccess> stream,
                                                 const std::string& format, const OptionMap& options) = 0;
};

// Access to storage named by URI scheme: reading gives random access, writing gives a sequential
// stream, and list enumerates entries by host and prefix.
class SORVEX_API ProtocolPlugin : public Plugin {
public:
    static constexpr uint64_t PLUGIN_API_VERSION = 2;

    constexpr ProtocolPlugin() = default;
    ~ProtocolPlugin() override = default;

    uint64_t api() const override { return PLUGIN_API_VERSION; }
    virtual const StringSet& supportedSchemes() const = 0;
    virtual bool exists(const std::string& uri) = 0;
    virtual std::shared_ptr<dravel::RandomAccess> openReader(const std::string& uri, const OptionMap& options) = 0;
    virtual std::shared_ptr<dravel::StreamAccess> openWriter(const std::string& uri, const OptionMap& options) = 0;
    virtual StringSet list(const std::string& host, const std::string& prefix, const OptionMap& options) = 0;
    // Credentials are given per host, the same key that list takes.
    virtual void addCredentials(const std::string& host, const std::string& user, const std::string& password) = 0;
};

} // namespace sorvex
