// The convert command: an input read by an extractor plug-in, written by a writer plug-in.
#include "Commands.h"
#include "FileUri.h"

#include <dravel/Error.h>
#include <dravel/Uri.h>
#include <sorvex/OptionMap.h>

#include <fmt/format.h>

#include <iostream>
#include <optional>
#include <unistd.h>

namespace sorvex::tool {

namespace {

// Prints "frame i/n" on standard error the first time frame i of n is asked for pixels.
class FrameProgress {
public:
    explicit FrameProgress(uint64_t frames) : m_frames(frames) {}
    void reached(uint64_t index)
    {
        if (index < m_reported) return;
        m_reported = index + 1;
        std::cerr << fmt::format("frame {}/{}", index + 1, m_frames) << std::endl;
    }

private:
    uint64_t m_frames;
    uint64_t m_reported = 0;
};

// One frame of the input, reporting progress when its pixels are first read: a writer may look
// at every frame's shape before it writes the first one.
class ProgressImageView : public dravel::ImageView {
public:
    ProgressImageView(std::shared_ptr<dravel::ImageView> source, std::shared_ptr<FrameProgress> progress, uint64_t index)
        : m_source(std::move(source)), m_progress(std::move(progress)), m_index(index)
    {
    }

    std::shared_ptr<dravel::Extension> extension(std::size_t id) override { return m_source->extension(id); }
    dravel::ImageCapabilitySet capabilities() const override { return m_source->capabilities(); }
    const dravel::VectorXu64& shape() const override { return m_source->shape(); }
    dravel::DataType dataType() const override { return m_source->dataType(); }
    std::shared_ptr<const dravel::ImageProperties> properties() const override { return m_source->properties(); }
    std::shared_ptr<const dravel::MetadataNode> metadata() const override { return m_source->metadata(); }
    void read(const dravel::VectorXu64& index, void* destination) override
    {
        m_progress->reached(m_index);
        m_source->read(index, destination);
    }
    void readRegion(const dravel::RegionXu64& region, void* destination) override
    {
        m_progress->reached(m_index);
        m_source->readRegion(region, destination);
    }

private:
    std::shared_ptr<dravel::ImageView> m_source;
    std::shared_ptr<FrameProgress> m_progress;
    uint64_t m_index;
};

// The input's frames, each reporting progress when the writer reads it.
class ProgressMultiImageView : public dravel::MultiImageView {
public:
    explicit ProgressMultiImageView(std::shared_ptr<dravel::MultiImageView> source)
        : m_source(std::move(source)), m_progress(std::make_shared<FrameProgress>(m_source->frameCount()))
    {
    }

    std::shared_ptr<dravel::Extension> extension(std::size_t id) override { return m_source->extension(id); }
    dravel::MultiImageCapabilitySet capabilities() const override { return m_source->capabilities(); }
    uint64_t frameCount() const override { return m_source->frameCount(); }
    std::shared_ptr<dravel::ImageView> frame(uint64_t index) override
    {
        return std::make_shared<ProgressImageView>(m_source->frame(index), m_progress, index);
    }
    std::shared_ptr<const dravel::MetadataNode> metadata() const override { return m_source->metadata(); }

private:
    std::shared_ptr<dravel::MultiImageView> m_source;
    std::shared_ptr<FrameProgress> m_progress;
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
    const bool toFile = isFileUri(output);
    const std::optional<dravel::Uri> outputUri = isUri(output) ? std::optional(dravel::Uri(output)) : std::nullopt;
    const std::string outputName = outputUri ? outputUri->redacted() : output;
    // A "file" output is written through its path, as the same path would be: the writer then
    // leaves the file as it was until the image is written, and reads an input it replaces
    // intact, which a stream emptied when opened could not give.
    const std::string outputPath = toFile ? FileUri::toPath(output) : output;
    const FormatChoice target = plugins.writerFor(outputUri ? outputUri->path() : outputPath);
    ProtocolPlugin* outputProtocol = outputUri ? plugins.protocolFor(outputUri->scheme()) : nullptr;

    OpenedInput input = openInput(plugins, line.arguments[0], line.format.value_or(""));
    // The report goes to standard error: standard output may be the image itself (/dev/stdout).
    const bool terminal = ::isatty(STDERR_FILENO) == 1;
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
        writer = target.writer->open(view, outputPath, target.format, options);
    }
    writer->writeAll();
    writer.reset();
    if (stream) stream->close();
    if (terminal && !dravel::MultiImageViewProvider::isMultiImage(input.view)) std::cerr << "frame 1/1" << std::endl;
    std::cerr << fmt::format("Wrote {} ({} frame{}, format {})", outputName, frames, frames == 1 ? "" : "s", target.format)
              << std::endl;
    return 0;
}

} // namespace sorvex::tool
