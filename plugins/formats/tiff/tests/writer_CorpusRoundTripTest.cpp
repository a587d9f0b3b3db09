// Files no one here wrote, read by our reader, written by the TIFF writer (LZW in strips, and in
// tiles where the source is tiled) and read back: same frames, shapes, types, interpretations,
// calibrations and pixels. What cannot be written is counted by message.

#include "writer_Support.h"

#include <dravel/Extensions.h>

#include <cmath>
#include <iostream>

namespace {

using namespace writer_test;
namespace fs = std::filesystem;

// Larger files take too long under the sanitizers for what they would add.
constexpr uintmax_t MAX_FILE_BYTES = uintmax_t(16) << 20;
// 16 MiB of file and 96 MiB of decoded pixels, each built with a shift by 20.
constexpr uint64_t MAX_PIXEL_BYTES = uint64_t(96) << 20;

// A frame whose tiling info throws dravel::Error is treated as untiled.
bool isTiled(const std::shared_ptr<dravel::ImageView>& frame)
{
    try {
        return frame->tilingInfo() != nullptr;
    } catch (const dravel::Error&) {
        return false;
    }
}

// "" when `back` holds what `source` held, else what differs.
std::string difference(const std::shared_ptr<dravel::ImageView>& source, const std::vector<uint8_t>& pixels,
                       const std::shared_ptr<dravel::ImageView>& back)
{
    if (back->shape() != source->shape())
        return "shape";
    if (back->dataType() != source->dataType())
        return "type " + back->dataType().toString() + " for " + source->dataType().toString();
    const auto& sourceProperties = *source->properties();
    const auto& backProperties = *back->properties();
    // Samples of no known interpretation are written as grey or RGB, as their count suggests.
    dravel::ImageInterpretation expected = sourceProperties.imageInfo().interpretation();
    // For example, two unknown samples are expected back as GRAYSCALE and three as RGB.
    if (expected == dravel::ImageInterpretation::UNKNOWN)
        expected = source->dataType().elementCount() == 3 ? dravel::ImageInterpretation::RGB
                                                          : dravel::ImageInterpretation::GRAYSCALE;
    if (backProperties.imageInfo().interpretation() != expected)
        return "interpretation";
    if (backProperties.imageInfo().hasAlpha() != sourceProperties.imageInfo().hasAlpha())
        return "alpha";
    const auto& a = sourceProperties.calibration();
    const auto& b = backProperties.calibration();
    if (a.unit() != b.unit())
        return "unit " + b.unit() + " for " + a.unit();
    // A TIFF resolution is a ratio of two 32-bit numbers.
    const auto storable = [](double spacing) { return spacing > 0 && 1 / spacing <= 4294967295.0 && spacing <= 4294967295.0; };
    for (int i = 0; i < 2; ++i)
        if (storable(a.spacing()[i]) && std::abs(a.spacing()[i] - b.spacing()[i]) > 1e-6 * std::abs(a.spacing()[i]))
            return fmt::format("spacing {} for {}", b.spacing()[i], a.spacing()[i]);
    if (pixelsOf(back) != pixels)
        return "pixels";
    return "";
}

TEST(TiffWriterCorpus, EveryFileOurReaderReadsWholeWritesBackIdentically)
{
    const fs::path corpus = SORVEX_CORPUS_DIR;
    if (!fs::is_directory(corpus))
        GTEST_SKIP() << "corpus not found at " << corpus;

    std::vector<fs::path> files;
    // Only files whose immediate parent folder is named fuzz-findings are excluded. Extensions are
    // lowercased first, so ".TIF" also counts.
    for (const auto& entry : fs::recursive_directory_iterator(corpus)) {
        // Inputs made to break readers: the reader's own tests take them.
        if (entry.path().parent_path().filename() == "fuzz-findings")
            continue;
        std::string extension = entry.path().extension().string();
        std::transform(extension.begin(), extension.end(), extension.begin(), ::tolower);
        if (entry.is_regular_file() && (extension == ".tif" || extension == ".tiff" || extension == ".btf"))
            files.push_back(entry.path());
    }
    // Sorting keeps the order of the printed report the same from run to run.
    std::sort(files.begin(), files.end());
    ASSERT_FALSE(files.empty());

    TempDir dir;
    std::map<std::string, std::vector<std::string>> refusals; // writer message -> files
    std::vector<std::string> mismatches;
    std::size_t notReadWhole = 0;
    std::size_t skipped = 0;
    std::size_t roundTrips = 0;
    for (const fs::path& file : files) {
        const std::string name = fs::relative(file, corpus).string();
        if (fs::file_size(file) > MAX_FILE_BYTES) {
            ++skipped;
            std::cout << "skipped (over " << (MAX_FILE_BYTES >> 20) << " MiB): " << name << "\n";
            continue;
        }
        std::shared_ptr<dravel::View> source;
        std::vector<std::shared_ptr<dravel::ImageView>> frames;
        std::vector<std::vector<uint8_t>> pixels;
        // Any exception during reading, counting or decoding the pixels counts the file as not
        // read whole, and the file is not written.
        try {
            source = readFile(file.string());
            frames = imageFramesOf(source);
            // The byte total sums element count times element size over all frames, then it is
            // compared with MAX_PIXEL_BYTES.
            uint64_t total = 0;
            for (const auto& frame : frames)
                total += dravel::RegionXu64::createFullRegion(frame->shape()).elementCount() *
                         static_cast<uint64_t>(frame->dataType().byteCount());
            if (total > MAX_PIXEL_BYTES) {
                ++skipped;
                std::cout << "skipped (" << (total >> 20) << " MiB of pixels): " << name << "\n";
                continue;
            }
            // A 3-D image is written one directory per slice.
            if (frames.size() == 1 && frames[0]->shape().size() == 3) {
                const auto slices = dravel::MultiImageViewFactory::unstack(frames[0], 2);
                frames.clear();
                for (uint64_t z = 0; z < slices->frameCount(); ++z)
                    frames.push_back(slices->frame(z));
            }
            for (const auto& frame : frames)
                pixels.push_back(pixelsOf(frame));
        } catch (const std::exception&) {
            ++notReadWhole;
            continue;
        }
        const bool tiled = std::any_of(frames.begin(), frames.end(), isTiled);
        // Tiled sources are written twice, first in strips and then in tiles. Other sources are
        // written once, in strips.
        for (const bool strips : tiled ? std::vector<bool>{true, false} : std::vector<bool>{true}) {
            const std::string written = dir.file("copy.tif");
            const auto given = options({{"compression", "lzw"}, {"forceStrips", strips ? "true" : "false"}});
            try {
                writeFile(source, written, given);
            } catch (const std::exception& error) {
                refusals[error.what()].push_back(name);
                // After a refusal, the tiles attempt is skipped too. Files are grouped under the
                // writer's message for the report.
                break;
            }
            const std::string layout = strips ? " (strips)" : " (tiles)";
            try {
                const auto back = readFrames(written);
                // A frame-count difference is reported first. Otherwise the loop stops at the
                // first frame that differs.
                std::string differs = back.size() == frames.size() ? "" : "frame count";
                for (std::size_t i = 0; differs.empty() && i < frames.size(); ++i) {
                    differs = difference(frames[i], pixels[i], back[i]);
                    if (!differs.empty())
                        differs = "frame " + std::to_string(i) + ": " + differs;
                }
                if (differs.empty())
                    ++roundTrips;
                else
                    mismatches.push_back(name + layout + ": " + differs);
            } catch (const std::exception& error) {
                mismatches.push_back(name + layout + ": not read back: " + error.what());
            }
        }
    }

    std::cout << "corpus round trip: " << files.size() << " files, " << roundTrips << " written and read back whole, "
              << notReadWhole << " not read whole by our reader, " << skipped << " skipped\n";
    for (const auto& [message, names] : refusals) {
        std::cout << "  refused by the writer (" << names.size() << "): " << message << "\n";
        for (const auto& n : names)
            std::cout << "      " << n << "\n";
    }
    for (const auto& mismatch : mismatches)
        std::cout << "  differs: " << mismatch << "\n";
    EXPECT_TRUE(mismatches.empty()) << mismatches.size() << " files came back different";
    // roundTrips counts each layout written, so a tiled file can add 2. More than 100 are
    // required, so a corpus that is mostly skipped fails the test.
    EXPECT_GT(roundTrips, 100u);
}

} // namespace
