#include "Commands.h"

#include <dravel/Error.h>
#include <dravel/Uri.h>
#include <sorvex/OptionMap.h>

#include <fmt/format.h>

#include <iostream>
#include <optional>
#include <unistd.h>

namespace sorvex::tool {

namespace {

// The input's frames, reporting each frame when the writer first asks for it.
class ProgressMultiImageView : public dravel::MultiImageView {
public:
    explicit ProgressMultiImageView(std::shared_ptr<dravel::MultiImageView> source) : m_source(std::move(source)) {}

    std::shared_ptr<dravel::Extension> extension(std::size_t id) override { return m_source->extension(id); }
    dravel::MultiImageCapabilitySet capabilities() const override { return m_source->capabilities(); }
    uint64_t frameCount() const override { return m_source->frameCount(); }
    std::shared_ptr<dravel::ImageView> frame(uint64_t index) override
    {
        if (index >= m_reported) {
            m_reported = index + 1;
            std::cout << fmt::format("frame {}/{}", index + 1, frameCount()) << std::endl;
        }
        return m_source->frame(index);
    }
    std::shared_ptr<const dravel::MetadataNode> metadata() const override { return m_source->metadata(); }

private:
    std::shared_ptr<dravel::MultiImageView> m_source;
    uint64_t m_reported = 0;
};

OptionMap optionsFrom(const std::vector<std::string>& pairs)
{
    OptionMap options;
    for (const auto& pair : pairs) {
        const auto equals = pair.find('=');
        if (equals == std::string::npos || equals == 0)
            throw UsageError(fmt::format("option '{}' is not of the form key=value", pair));
        options.setFromText(pair.substr(0, equals), pair.substr(equals + 1));
    }
    return options;
}

} // namespace

int runConvert(const PluginSet& plugins, const CommandLine& line)
{
    const std::string& output = line.arguments[1];
    const OptionMap options = optionsFrom({line.arguments.begin() + 2, line.arguments.end()});
    const std::optional<dravel::Uri> outputUri = isUri(output) ? std::optional(dravel::Uri(output)) : std::nullopt;
    const std::string outputName = outputUri ? outputUri->redacted() : output;
    const FormatChoice target = plugins.writerFor(outputUri ? outputUri->path() : output);
    ProtocolPlugin* outputProtocol = outputUri ? plugins.protocolFor(outputUri->scheme()) : nullptr;

    OpenedInput input = openInput(plugins, line.arguments[0], line.format.value_or(""));
    const bool terminal = ::isatty(STDOUT_FILENO) == 1;
    std::shared_ptr<dravel::View> view = input.view;
    uint64_t frames = 1;
    if (auto multi = dravel::MultiImageViewProvider::toMultiImage(view)) {
        frames = multi->frameCount();
        if (terminal) view = std::make_shared<ProgressMultiImageView>(multi);
    }

    std::shared_ptr<dravel::StreamAccess> stream;
    std::shared_ptr<dravel::Writer> writer;
    if (outputProtocol) {
        stream = outputProtocol->openWriter(output, options);
        writer = target.writer->open(view, stream, target.format, options);
    } else {
        writer = target.writer->open(view, output, target.format, options);
    }
    writer->writeAll();
    writer.reset();
    if (stream) stream->close();
    if (terminal && !dravel::MultiImageViewProvider::isMultiImage(input.view)) std::cout << "frame 1/1" << std::endl;
    std::cout << fmt::format("Wrote {} ({} frame{}, format {})", outputName, frames, frames == 1 ? "" : "s", target.format)
              << std::endl;
    return 0;
}

} // namespace sorvex::tool
