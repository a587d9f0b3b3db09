// The writer that encodes one image view into one WebP file or stream.
#pragma once

#include "FileDestination.h"

#include <dravel/Error.h>
#include <dravel/Stream.h>
#include <dravel/VariantDataValue.h>
#include <dravel/View.h>
#include <dravel/Writer.h>
#include <sorvex/OptionMap.h>

#include <webp/encode.h>

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Encodes an 8-bit unsigned view of RGB, SRGB or YCC colours (3 components, 4 with alpha) or
// of grey levels (1 component, 2 with alpha), lossless by default. writeInit, writeData and
// writeFinish must come in that order (any other order gives an error); writeData produces the
// whole file. A path is opened by writeInit as a FileDestination: a file is untouched until
// writeFinish. After a failed encode, writeData starts again from where the writer started, or
// refuses when what was written cannot be taken back.
class WebPWriter : public dravel::Writer {
public:
    enum State { NOT_STARTED = 0, HEADER_WRITTEN = 1, DATA_WRITTEN = 2, DONE = 3 };

    // The format name is not read. dravel::InvalidArgument "output stream must support WRITE
    // capability"; sorvex::UnsupportedFormat for a view that cannot be encoded; the option
    // setters' errors.
    WebPWriter(std::shared_ptr<dravel::View> view, std::shared_ptr<dravel::StreamAccess> output, const std::string& format,
               const sorvex::OptionMap& options);
    // Checks the view and the options; the file is not touched before writeInit.
    WebPWriter(std::shared_ptr<dravel::View> view, const std::string& path, const std::string& format,
               const sorvex::OptionMap& options);
    ~WebPWriter() override;

    void writeAll() override;
    void writeInit() override;
    void writeData() override;
    void writeFinish() override;
    std::string name() const override;
    std::string version() const override;
    void setOption(const std::string& key, std::shared_ptr<dravel::VariantDataValue> value) override;

    void setLossless(bool lossless);
    void setQuality(double quality);
    void setMethod(int64_t method);
    void setAlphaCompression(bool compression);
    void setAlphaQuality(int64_t quality);

    State state() const { return m_state; }
    const WebPConfig& config() const { return m_config; }

    // libwebp's output callback: writes to the output of the writer custom_ptr points to. It
    // never throws into libwebp: a host error is kept and raised again by writeData.
    static int write_method(const uint8_t* data, size_t size, const WebPPicture* picture);

private:
    // The checks and settings both constructors make before the output is opened.
    void adoptView(const std::shared_ptr<dravel::View>& view);
    void configure(const sorvex::OptionMap& options);
    void openDestination();
    // Before another encode after a failed one: the output back where the writer started.
    void rewindOutput();
    void releaseOutput() noexcept;
    // dravel::Error "Error occured during encoding: '{}'" with the text for the code.
    static dravel::Error encodingError(WebPEncodingError code);

    // Hand m_currentView's samples to the picture as packed RGB or RGBA bytes, converted into
    // m_samples where needed (WebPWriterPicture.cpp).
    void initializeRGB();
    void initializeYCC();
    void initializeGrayscale();
    void importSamples(const uint8_t* samples);

    State m_state = NOT_STARTED;
    std::shared_ptr<dravel::ImageView> m_view;
    std::shared_ptr<dravel::ImageView> m_currentView;
    bool m_alpha = false;
    std::vector<uint8_t> m_samples;
    std::shared_ptr<dravel::StreamAccess> m_output;
    std::string m_path;
    std::unique_ptr<FileDestination> m_destination;
    // Where a host stream stood at writeInit, when it can seek back there.
    std::optional<uint64_t> m_startPosition;
    // Whether the current encode has handed bytes to the output (some may have landed even
    // when the write failed).
    bool m_outputTouched = false;
    std::exception_ptr m_writeFailure;
    bool m_encodeFailed = false;
    // Why writeFinish failed, once it has.
    std::string m_finishFailure;
    WebPConfig m_config{};
    WebPPicture m_picture{};
    bool m_pictureInitialized = false;
};
