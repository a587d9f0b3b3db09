#pragma once

// The TIFF writer: the frames of a view written as the directories of one TIFF or BigTIFF file
// or host stream, in strips or tiles, with compression, palettes, bilevel packing and metadata.

#include <dravel/Stream.h>
#include <dravel/Vector.h>
#include <dravel/View.h>
#include <dravel/Writer.h>
#include <sorvex/OptionMap.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class FileDestination;
class TiffHandle;

class TiffWriter : public dravel::Writer {
public:
    // dravel::InvalidArgument for a view that is neither a 2-D or 3-D image nor a multi-image
    // view, for a stream that cannot be written, and for invalid options.
    TiffWriter(std::shared_ptr<dravel::View> view, std::shared_ptr<dravel::StreamAccess> stream,
               const std::string& format, const sorvex::OptionMap& options);
    // The path is written at writeFinish: until then the frames go to a temporary file (see
    // FileDestination for where, and for the paths written in place).
    TiffWriter(std::shared_ptr<dravel::View> view, const std::string& path, const std::string& format,
               const sorvex::OptionMap& options);
    // A writer destroyed before writeFinish leaves an existing file at its path untouched.
    ~TiffWriter() override;

    TiffWriter(const TiffWriter&) = delete;
    TiffWriter& operator=(const TiffWriter&) = delete;
    TiffWriter(TiffWriter&&) = delete;
    TiffWriter& operator=(TiffWriter&&) = delete;

    // writeInit opens the destination (again, dropping an unfinished file); dravel::Error for a
    // view without frames, before the destination is touched.
    // writeData writes every frame once after each writeInit.
    // writeFinish completes the file; nothing to do before writeInit or once the file is
    // complete; an error when an earlier step failed, with that step's reason.
    void writeAll() override;
    void writeInit() override;
    void writeData() override;
    void writeFinish() override;
    std::string name() const override;
    std::string version() const override;
    // "compression", "bigtiff", "tileSize" and "forceStrips"; effective for the frames written
    // afterwards ("bigtiff" at the next writeInit).
    void setOption(const std::string& name, std::shared_ptr<dravel::VariantDataValue> value) override;

private:
    enum LUT_POLICY : uint32_t {
        LUT_POLICY_IGNORE_LUT = 0,
        LUT_POLICY_ATTACHED_LUT = 1,
        LUT_POLICY_LABEL_8_LUT = 2,
    };

    // TiffWriter.cpp: input, options and lifecycle.
    static std::shared_ptr<dravel::MultiImageView> adaptInputView(std::shared_ptr<dravel::View> view);
    void parseOptions(const sorvex::OptionMap& options);
    void setCompression(const std::string& value);
    void setBigTiff(bool value);
    void setTileSize(const dravel::Vector2i64& value);
    void setForceStrips(bool value);
    void setLutPolicy(int64_t value);
    bool isTileSizeValid(const dravel::VectorXu64& size);
    // The smallest width and the smallest height among the frames, walked once per writeInit.
    const dravel::Vector2u64& smallestFrameExtent();
    // Drops the open output: a temporary file is removed, the target kept.
    void abandonOutput() noexcept;
    // Drops the open output after `step` failed with the exception in flight, and remembers why.
    void fail(const char* step) noexcept;

    // The ColorMap of a palette directory: 256 entries per colour.
    struct ColorMap {
        std::vector<uint16_t> red;
        std::vector<uint16_t> green;
        std::vector<uint16_t> blue;
    };

    // TiffWriterPalette.cpp: a LABEL frame is a palette image (a colour map) or grayscale (none).
    std::optional<ColorMap> labelColorMap(const std::shared_ptr<dravel::ImageView>& frame) const;

    // TiffWriterFrame.cpp: one directory per frame.
    void writeFrame(std::size_t index);
    // The number of tags set; a value that does not fit its tag is skipped with a warning.
    std::size_t writeFrameMetadata(const std::shared_ptr<const dravel::MetadataNode>& metadata);

    // TiffWriterPixelData.cpp: strips or tiles.
    // dravel::Error naming the type for samples that cannot be stored: no numbers, no bits,
    // more than 64 bits, sub-byte components sharing bytes or floating point, bilevel frames of
    // other than one 8-, 16-, 32- or 64-bit integer, and anything but unsigned 8-bit with JPEG.
    static void requireStorableSamples(const dravel::DataType& dtype, bool isBinary, uint16_t compression);
    // requireStorableSamples for every frame, before anything is written.
    void requireStorableFrames(uint16_t compression);
    bool isToWriteInTiles(const std::shared_ptr<dravel::ImageView>& frame);
    void writeStrips(const std::shared_ptr<dravel::ImageView>& frame, bool isBinary);
    void writeTiles(const std::shared_ptr<dravel::ImageView>& frame, bool isBinary);

    std::shared_ptr<dravel::MultiImageView> m_input;
    std::string m_outputPath;
    std::shared_ptr<dravel::StreamAccess> m_outputStream;
    // Where the writing stands: nothing open (before writeInit, or the file complete), the
    // destination open, the frames written, or a step failed.
    enum class Stage { IDLE, OPEN, DATA_WRITTEN, FAILED };
    Stage m_stage = Stage::IDLE;
    std::string m_failure; // "<step> failed: <reason>" in the FAILED stage
    std::unique_ptr<FileDestination> m_destination;
    std::shared_ptr<TiffHandle> m_tiff;
    uint16_t m_compression = 1;
    bool m_isBigTiff = false;
    bool m_forceStrips = false;
    dravel::Vector2u64 m_tileSize{0, 0};
    bool m_isCustomTileSize = false;
    LUT_POLICY m_lutPolicy = LUT_POLICY_IGNORE_LUT;
    std::optional<dravel::Vector2u64> m_smallestFrameExtent;
};
