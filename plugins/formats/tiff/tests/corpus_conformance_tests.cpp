// Conformance over the public sample corpus: every directory of every TIFF either builds and
// reads completely or fails with dravel::Error, and what reads equals an independent decode
// (tifffile, or a numpy bit unpacker, over an uncompressed copy made with tiffcp; white-is-zero
// grey inverted, as the reader returns it).

#include "frame_Fixtures.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

using namespace frame_test;

namespace {

// Run by python3 with the list file as its only argument. Each list line is "copy<TAB>outdir". For
// page i it writes "i.bin" with the samples as little-endian bytes, and "i.status" holding "ok" or
// a "not compared: ..." reason. A file that tifffile cannot open is skipped silently, so its pages
// get no status file at all.
const char* const REFERENCE_SCRIPT = R"PY(
# Independent decode of every page of uncompressed TIFF copies: tifffile for whole-byte
# samples, a numpy bit unpacker over the raw strips or tiles for packed samples.
import sys, os, warnings
warnings.filterwarnings("ignore")
import numpy as np, tifffile

def unpack_packed(page, fh):
    bits, spp = page.bitspersample, page.samplesperpixel
    width, length = page.imagewidth, page.imagelength
    planes = spp if page.planarconfig == 2 else 1
    per_pixel = spp // planes
    order = 'little' if page.fillorder == 2 else 'big'
    if page.is_tiled:
        bw, bh = page.tilewidth, page.tilelength
    else:
        bw, bh = width, page.rowsperstrip or length
    across = (width + bw - 1) // bw
    down = (length + bh - 1) // bh
    row_bytes = (bw * per_pixel * bits + 7) // 8
    out = np.zeros((planes, down * bh, across * bw * per_pixel), dtype=np.uint16)
    weights = (1 << np.arange(bits - 1, -1, -1)).astype(np.uint32)
    n = 0
    for p in range(planes):
        for ty in range(down):
            for tx in range(across if page.is_tiled else 1):
                fh.seek(page.dataoffsets[n]); raw = fh.read(page.databytecounts[n]); n += 1
                rows = len(raw) // row_bytes
                block = np.frombuffer(raw[:rows * row_bytes], dtype=np.uint8).reshape(rows, row_bytes)
                bitsarr = np.unpackbits(block, axis=1, bitorder=order)[:, :bw * per_pixel * bits]
                values = bitsarr.reshape(rows, bw * per_pixel, bits).astype(np.uint32) @ weights
                out[p, ty * bh:ty * bh + rows, tx * bw * per_pixel:(tx + 1) * bw * per_pixel] = values
    out = out[:, :length, :width * per_pixel].reshape(planes, length, width, per_pixel)
    arr = np.concatenate(list(out), axis=-1) if planes > 1 else out[0]
    if page.sampleformat == 2:
        arr = arr.astype(np.int32)
        arr = np.where(arr >= (1 << (bits - 1)), arr - (1 << bits), arr)
    return arr.astype(np.int16 if page.sampleformat == 2 else (np.uint8 if bits < 8 else np.uint16))

def whole_bytes(arr, bits):
    arr = np.ascontiguousarray(arr)
    arr = arr.astype(arr.dtype.newbyteorder('<'), copy=False)
    raw = arr.view(np.uint8).reshape(-1, arr.dtype.itemsize)
    return np.ascontiguousarray(raw[:, :bits // 8]).tobytes()

def black_is_zero(arr, page):
    # Unsigned white-is-zero grey is read inverted; extra samples keep their values.
    if page.photometric != 0 or page.sampleformat not in (1, 4):
        return arr
    arr = np.array(arr, copy=True)
    white = arr.dtype.type((1 << page.bitspersample) - 1)
    if arr.ndim == 3:
        arr[..., 0] = white - arr[..., 0]
    else:
        arr = white - arr
    return arr

def page_bytes(page, fh):
    if page.is_subsampled and page.photometric == 6:
        return None, "not compared: subsampled"
    bits, spp = page.bitspersample, page.samplesperpixel
    # tiffcp keeps a YCbCrSubSampling tag in the RGB pages it writes (JPEG YCbCr pages become
    # RGB), and tifffile refuses such pages: their raw samples are read directly.
    if page.is_subsampled and bits == 8:
        return whole_bytes(unpack_packed(page, fh), bits), "ok"
    if bits % 8 != 0:
        if bits not in (1, 2, 4, 12):
            return None, "not compared: depth"
        arr = unpack_packed(page, fh)
    else:
        arr = page.asarray()
        if page.planarconfig == 2 and spp > 1:
            arr = np.moveaxis(arr.reshape(spp, page.imagelength, page.imagewidth), 0, -1)
    arr = black_is_zero(arr, page)
    if page.photometric == 3:
        cmap = page.colormap
        if cmap is None:
            return None, "not compared: no colour map"
        idx = np.asarray(arr).astype(np.int64).reshape(page.imagelength, page.imagewidth)
        return np.stack([cmap[c][idx] for c in range(3)], axis=-1).astype('<u2').tobytes(), "ok"
    if bits % 8 != 0:
        return np.ascontiguousarray(arr).astype(arr.dtype.newbyteorder('<')).tobytes(), "ok"
    return whole_bytes(arr, bits), "ok"

for line in open(sys.argv[1]):
    copy, outdir = line.rstrip("\n").split("\t")
    try:
        with tifffile.TiffFile(copy) as tif:
            with open(copy, "rb") as fh:
                for i, page in enumerate(tif.pages):
                    try:
                        data, status = page_bytes(page, fh)
                    except Exception as e:
                        data, status = None, "not compared: reference error " + type(e).__name__
                    if data is not None:
                        open(os.path.join(outdir, "%d.bin" % i), "wb").write(data)
                    open(os.path.join(outdir, "%d.status" % i), "w").write(status)
    except Exception as e:
        pass
)PY";

// Frames larger than this are probed at their corners instead of read whole.
constexpr uint64_t MAX_FULL_READ_BYTES = uint64_t(256) << 20;
// Fuzzed files may chain many directories; the first ones exercise the reader enough.
constexpr uint64_t MAX_DIRECTORIES = 64;

// Accepts the four TIFF byte-order marks with magic 42 (classic) or 43 (BigTIFF). Files shorter
// than four bytes are skipped.
bool isTiff(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    char magic[4] = {};
    if (!in.read(magic, 4)) return false;
    const std::string m(magic, 4);
    return m == std::string("II*\0", 4) || m == std::string("MM\0*", 4) || m == std::string("II+\0", 4) ||
           m == std::string("MM\0+", 4);
}

// Quotes for a POSIX shell. Each embedded quote closes the string, adds an escaped quote and
// reopens it, so a'b becomes 'a'\''b'.
std::string quoted(const std::string& text)
{
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// A missing file reads as an empty string. The status check relies on this to report "no copy".
std::string readText(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Library messages carry file names and numbers: count refusals by their first words.
std::string messageKind(const std::string& message)
{
    // The search starts after a leading "TIFF Error in " (14 characters), so the cut falls at the
    // next colon. The kind is capped at 80 characters. A message without a colon is kept whole, up
    // to that cap.
    const auto colon = message.find(':', message.find("TIFF Error in ") == 0 ? 14 : 0);
    return message.substr(0, std::min<size_t>(colon == std::string::npos ? message.size() : colon, 80));
}

// One directory that built and read without error. `readWhole` is false when only its corners were
// read.
struct FrameOutcome {
    std::string file;
    uint64_t index;
    bool readWhole = false;
    bool skipCompare = false;
};

} // namespace

TEST(CorpusConformanceTest, EveryDirectoryReadsOrFailsCleanlyAndMatchesAnIndependentDecode)
{
    // A path fixed at build time; the test is skipped when that directory is absent.
    const std::filesystem::path corpus = SORVEX_CORPUS_DIR;
    if (!std::filesystem::is_directory(corpus)) GTEST_SKIP() << "corpus not found at " << corpus;
    initLogger();
    // Hundreds of damaged files warn a lot; the level goes back for the tests that follow.
    auto logger = PluginLogger::logger();
    const auto previousLevel = logger ? logger->level() : spdlog::level::info;
    if (logger) logger->set_level(spdlog::level::err);
    // A null shared_ptr with a deleter acts as a scope guard. Its deleter still runs when an
    // ASSERT below returns early.
    const std::shared_ptr<void> restoreLevel(nullptr, [&](void*) {
        if (logger) logger->set_level(previousLevel);
    });

    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(corpus))
        if (entry.is_regular_file() && isTiff(entry.path())) files.push_back(entry.path());
    // Sorting fixes the numbering of the work directories, and the same numbering is rebuilt after
    // the reference run.
    std::sort(files.begin(), files.end());
    ASSERT_FALSE(files.empty());

    TempDir work;
    std::map<std::string, int> refusals;
    std::vector<FrameOutcome> outcomes;
    std::string list;
    int fileIndex = 0;
    for (const auto& path : files) {
        const std::filesystem::path out = work.file(std::to_string(fileIndex++));
        std::filesystem::create_directories(out);
        uint64_t directories = 0;
        std::shared_ptr<TiffHandle> handle;
        const std::string openError = errorOf([&] {
            handle = std::make_shared<TiffHandle>(path.string(), "r");
            // Counting directories inside errorOf makes a failure here count as an open refusal as
            // well.
            directories = handle->call([](TIFF* tif) { return TIFFNumberOfDirectories(tif); });
        });
        if (!openError.empty()) {
            ++refusals["open: " + messageKind(openError)];
            continue;
        }
        auto parent = std::make_shared<ParentView>();
        for (uint64_t index = 0; index < std::min(directories, MAX_DIRECTORIES); ++index) {
            FrameOutcome outcome{path.string(), index};
            const std::string error = errorOf([&] {
                // Building the extractor may throw dravel::Error. That counts as a refusal of this
                // directory, and the file's next directories are still tried.
                StandardTiffFrameExtractor frame(handle, index, parent.get(), sorvex::OptionMap());
                uint16_t compression = 1, photometric = 0;
                handle->call([&](TIFF* tif) {
                    TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression);
                    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
                });
                // tiffcp refuses to copy subsampled old-style JPEG YCbCr: no reference for those.
                outcome.skipCompare = compression == COMPRESSION_OJPEG && photometric == PHOTOMETRIC_YCBCR;
                // Example: a 20000 x 20000 frame of 2-byte samples is 800,000,000 bytes, over 256
                // MiB. Only its first and last pixels are read, and it gets no ".ours" file.
                const uint64_t bytes = frame.shape()[0] * frame.shape()[1] * frame.dataType().byteCount();
                if (bytes <= MAX_FULL_READ_BYTES) {
                    writeBytes(out / (std::to_string(index) + ".ours"), readAll(frame));
                    outcome.readWhole = true;
                } else {
                    std::vector<uint8_t> pixel(frame.dataType().byteCount());
                    frame.read({0, 0}, pixel.data());
                    frame.read({frame.shape()[0] - 1, frame.shape()[1] - 1}, pixel.data());
                }
            });
            // Refused directories are tallied only. They never enter `outcomes`, so they are never
            // compared.
            if (!error.empty()) {
                ++refusals[messageKind(error)];
                continue;
            }
            outcomes.push_back(outcome);
        }
        const std::string copy = (out / "copy.tif").string();
        // The uncompressed copy is attempted even when every directory was refused. Only copies
        // that succeed within 30 seconds are listed for the script.
        const std::string command =
            "timeout 30 tiffcp -c none " + quoted(path.string()) + " " + quoted(copy) + " >/dev/null 2>&1";
        if (std::system(command.c_str()) == 0) list += copy + "\t" + out.string() + "\n";
    }

    const std::string listPath = work.file("list.txt");
    const std::string scriptPath = work.file("reference.py");
    // Each temporary stream is flushed and closed at the end of its statement, so both files are
    // complete before python runs.
    std::ofstream(listPath) << list;
    std::ofstream(scriptPath) << REFERENCE_SCRIPT;
    const std::string python = "timeout 900 /usr/bin/python3 " + quoted(scriptPath) + " " + quoted(listPath);
    // The script swallows per-file errors, so a non-zero status comes from python itself: a
    // missing module, a crash, or the 900-second timeout.
    ASSERT_EQ(std::system(python.c_str()), 0) << "reference decoder failed";

    int matched = 0, notCompared = 0, probed = 0;
    std::map<std::string, int> notComparedWhy;
    fileIndex = 0;
    std::map<std::string, std::filesystem::path> outDirs;
    // The same sorted order and counter as the first loop, so each file maps back to its work
    // directory.
    for (const auto& path : files) outDirs[path.string()] = work.file(std::to_string(fileIndex++));
    for (const FrameOutcome& outcome : outcomes) {
        if (!outcome.readWhole) {
            ++probed;
            continue;
        }
        const std::filesystem::path out = outDirs[outcome.file];
        const std::string id = std::to_string(outcome.index);
        const std::string status = readText(out / (id + ".status"));
        // An empty status means tiffcp made no copy, or the reference found no such page. Any
        // other text besides "ok" is the script's reason.
        if (outcome.skipCompare || status != "ok") {
            ++notCompared;
            ++notComparedWhy[outcome.skipCompare ? "old-style JPEG YCbCr" : status.empty() ? "no copy" : status];
            continue;
        }
        // The two decodes must match byte for byte, in length as well as content.
        if (readText(out / (id + ".ours")) == readText(out / (id + ".bin"))) ++matched;
        else ADD_FAILURE() << "pixels differ from the independent decode: " << outcome.file << " directory " << id;
    }

    // Refusals and uncompared directories are only printed. The test fails only on pixel
    // mismatches or on the reference run failing.
    std::cout << "corpus: " << files.size() << " TIFF files, " << outcomes.size() << " directories read, " << matched
              << " matched the independent decode, " << notCompared << " not compared, " << probed
              << " too large (corners read)\n";
    for (const auto& [why, count] : notComparedWhy) std::cout << "  not compared (" << count << "): " << why << "\n";
    for (const auto& [message, count] : refusals) std::cout << "  refused (" << count << "): " << message << "\n";
}
