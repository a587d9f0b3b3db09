// The destinations of both writers: each kind of path written by the TIFF and the WebP writer
// through a complete write, a source that fails part-way, a writer dropped after writeInit and
// one finished without data; and every order of the writing steps.
#include <dravel/Error.h>
#include <dravel/Factories.h>
#include <dravel/Properties.h>
#include <dravel/View.h>
#include <dravel/Writer.h>
#include <sorvex/OptionMap.h>
#include <sorvex/Plugin.h>
#include <sorvex/PluginLibrary.h>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <tiffio.h>
#include <webp/decode.h>
#include <webp/encode.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <csignal>
#include <cstdio>
#include <map>

#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Every source frame is 24 × 16 RGB, that is 1152 bytes.
constexpr uint32_t WIDTH = 24, HEIGHT = 16;
// FailingView throws this text, and expectScenarioError requires the writer to pass it on
// unchanged.
const char* const SOURCE_FAILURE = "the source failed part-way";
// What a file at the destination holds before a case; compared byte for byte to show that a file
// was kept.
const Bytes OLD_CONTENT = {'o', 'l', 'd'};
// The unprivileged user the permission cases run as when the tests run as root.
constexpr uid_t NOBODY = 65534;

// A missing or unreadable file gives no bytes, because the stream iterator starts at its end.
Bytes readBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void writeBytes(const fs::path& path, const Bytes& bytes)
{
    // Creates the file or truncates it, then writes the whole buffer.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// The RGB samples of frame `index` of the sources.
Bytes framePixels(unsigned index)
{
    // Samples follow i * 7 + index * 61 + i / 37, wrapped to a byte. Frame 0 starts 0, 7, 14 and
    // frame 1 starts 61, 68, so each frame is told apart from the others. The i / 37 term shifts
    // the pattern every 37 samples.
    Bytes pixels(std::size_t(WIDTH) * HEIGHT * 3);
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<uint8_t>(i * 7 + index * 61 + (i / 37));
    return pixels;
}

std::shared_ptr<dravel::ImageView> rgbView(uint32_t width, uint32_t height, const Bytes& pixels)
{
    const dravel::VectorXu64 shape{width, height};
    // The pixels are written into an allocated view, which is then wrapped with properties that
    // mark it as RGB.
    auto memory = dravel::ImageViewFactory::allocate(shape, dravel::DataTypeId::VEC3_UINT8);
    memory->writeRegion(dravel::RegionXu64::createFullRegion(shape), pixels.data());
    dravel::ImageInfoProperty info(dravel::DataTypeId::VEC3_UINT8);
    info.setInterpretation(dravel::ImageInterpretation::RGB);
    return dravel::ImageViewFactory::fromImageView(
        memory, dravel::ImageProperties::fromProperties(dravel::SpatialCalibrationProperty(), info), nullptr);
}

std::shared_ptr<dravel::ImageView> frameView(unsigned index)
{
    return rgbView(WIDTH, HEIGHT, framePixels(index));
}

// An image of noise, which neither writer can make much smaller than its `side`² × 3 bytes.
std::shared_ptr<dravel::ImageView> noiseView(uint32_t side)
{
    Bytes pixels(std::size_t(side) * side * 3);
    // A 64-bit linear congruential generator; only the top byte of each state becomes a sample.
    uint64_t state = 0x9e3779b97f4a7c15;
    for (auto& sample : pixels) {
        state = state * 6364136223846793005 + 1442695040888963407;
        sample = uint8_t(state >> 56);
    }
    return rgbView(side, side, pixels);
}

// A view whose pixels cannot be read.
class FailingView : public dravel::ImageView {
public:
    // Every call is forwarded except readRegion, so the writer sees a valid shape and type and
    // fails only when it reads pixels.
    explicit FailingView(std::shared_ptr<dravel::ImageView> inner) : m_inner(std::move(inner)) {}
    std::shared_ptr<dravel::Extension> extension(std::size_t id) override { return m_inner->extension(id); }
    dravel::ImageCapabilitySet capabilities() const override { return m_inner->capabilities(); }
    const dravel::VectorXu64& shape() const override { return m_inner->shape(); }
    dravel::DataType dataType() const override { return m_inner->dataType(); }
    std::shared_ptr<const dravel::ImageProperties> properties() const override { return m_inner->properties(); }
    std::shared_ptr<const dravel::MetadataNode> metadata() const override { return m_inner->metadata(); }
    void readRegion(const dravel::RegionXu64&, void*) override { throw dravel::Error(SOURCE_FAILURE); }

private:
    std::shared_ptr<dravel::ImageView> m_inner;
};

// --- The writers -------------------------------------------------------------------------------

struct LoadedPlugins {
    // Plug-in paths come from build definitions. Each writer's log is set to error level once,
    // when the libraries are first loaded.
    LoadedPlugins() : tiff(SORVEX_TIFF_PLUGIN_PATH), webp(SORVEX_WEBP_PLUGIN_PATH)
    {
        tiff.writer()->initLog(dravel::LogLevel::LOG_ERR);
        webp.writer()->initLog(dravel::LogLevel::LOG_ERR);
    }
    sorvex::PluginLibrary tiff;
    sorvex::PluginLibrary webp;
};

LoadedPlugins& plugins()
{
    // Loaded once on first use and kept for the process; runCaseUnprivileged calls plugins()
    // before fork so the child inherits loaded libraries.
    static LoadedPlugins loaded;
    return loaded;
}

struct WriterKind {
    std::string name;
    std::string extension;
    std::string format;
    // Frames in the source: 3 for TIFF, 1 for WebP; the checks count directories against it.
    unsigned frames;
    // What writeFinish says without writeData.
    std::string withoutData;
    // A function rather than a reference, so a plug-in is loaded only when a case first needs it.
    std::function<sorvex::PluginLibrary&()> library;
    // A file holding the source frames, made with the format's own library.
    std::function<void(const fs::path&)> writeFixture;
    // What is wrong with `bytes` as a file of the source frames ("" when nothing is).
    std::function<std::string(const Bytes&)> check;
};

std::string checkTiff(const Bytes& bytes, unsigned frames)
{
    // libtiff reads files, so the bytes go to a temporary file named after the process id and are
    // removed at the end.
    std::string path = (fs::temp_directory_path() / fmt::format("dest_check_{}.tif", ::getpid())).string();
    writeBytes(path, bytes);
    std::string problem;
    if (TIFF* tif = TIFFOpen(path.c_str(), "r")) {
        unsigned directories = 0;
        // Each directory must be 24 × 16 with 3 samples and hold framePixels of its own index; the
        // loop stops at the first mismatch.
        do {
            uint32_t width = 0, height = 0;
            uint16_t samples = 0;
            TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
            TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
            TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
            Bytes pixels(std::size_t(WIDTH) * HEIGHT * 3);
            // Scanlines are read only when the geometry matches, so a wrong size is never read
            // into the 24 × 16 buffer.
            bool read = width == WIDTH && height == HEIGHT && samples == 3;
            for (uint32_t row = 0; read && row < HEIGHT; ++row)
                read = TIFFReadScanline(tif, pixels.data() + std::size_t(row) * WIDTH * 3, row) == 1;
            if (!read || pixels != framePixels(directories))
                problem = fmt::format("directory {} differs from its source", directories);
            ++directories;
        } while (problem.empty() && TIFFReadDirectory(tif));
        TIFFClose(tif);
        // The count is checked only when all directories read matched, so a content problem is
        // reported first.
        if (problem.empty() && directories != frames)
            problem = fmt::format("{} directories instead of {}", directories, frames);
    } else {
        problem = fmt::format("not a TIFF file ({} bytes)", bytes.size());
    }
    fs::remove(path);
    return problem;
}

void writeTiffFixture(const fs::path& path, unsigned frames)
{
    // The fixture is written directly with libtiff, not by the plug-in: one directory per frame,
    // in strips of 4 rows.
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    for (unsigned frame = 0; frame < frames; ++frame) {
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, WIDTH);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, HEIGHT);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 4);
        Bytes pixels = framePixels(frame);
        for (uint32_t row = 0; row < HEIGHT; ++row)
            TIFFWriteScanline(tif, pixels.data() + std::size_t(row) * WIDTH * 3, row);
        TIFFWriteDirectory(tif);
    }
    TIFFClose(tif);
}

std::string checkWebP(const Bytes& bytes)
{
    int width = 0, height = 0;
    // Returns a buffer the library allocates, freed by WebPFree once it has been copied.
    uint8_t* decoded = WebPDecodeRGB(bytes.data(), bytes.size(), &width, &height);
    if (!decoded)
        return fmt::format("not a WebP file ({} bytes)", bytes.size());
    const Bytes pixels(decoded, decoded + std::size_t(width) * height * 3);
    WebPFree(decoded);
    // Pixels must equal frame 0 exactly, so only a lossless write passes.
    return width == int(WIDTH) && height == int(HEIGHT) && pixels == framePixels(0) ? "" : "the image differs from its source";
}

void writeWebPFixture(const fs::path& path)
{
    uint8_t* output = nullptr;
    const Bytes pixels = framePixels(0);
    // Lossless, so the fixture decodes back to framePixels(0) and can serve as an input that
    // checkWebP accepts.
    const std::size_t size = WebPEncodeLosslessRGB(pixels.data(), int(WIDTH), int(HEIGHT), int(WIDTH) * 3, &output);
    writeBytes(path, Bytes(output, output + size));
    WebPFree(output);
}

const std::vector<WriterKind>& writerKinds()
{
    // TIFF is index 0 and WebP index 1; the WriterSteps instantiation refers to these indices.
    static const std::vector<WriterKind> kinds = {
        {"TIFF", "tif", "TIFF", 3, "writeData must be called before writeFinish", [] () -> sorvex::PluginLibrary& { return plugins().tiff; },
         [](const fs::path& path) { writeTiffFixture(path, 3); }, [](const Bytes& bytes) { return checkTiff(bytes, 3); }},
        {"WebP", "webp", "WEBP", 1, "Finishing file whereas data have not been written yet.", [] () -> sorvex::PluginLibrary& { return plugins().webp; }, writeWebPFixture, checkWebP},
    };
    return kinds;
}

// The frames to write: frame 1 of the TIFF source (the only frame of the WebP one) fails when
// `failing`; `input` reads them from a file instead of memory.
std::shared_ptr<dravel::View> sourceOf(const WriterKind& writer, bool failing, const std::string& input = "")
{
    std::vector<std::shared_ptr<dravel::ImageView>> frames;
    // With no input, the frames come from memory; otherwise they are opened from the file through
    // the plug-in's extractor, as a single image or as the frames of a multi-image view.
    if (input.empty()) {
        for (unsigned i = 0; i < writer.frames; ++i)
            frames.push_back(frameView(i));
    } else {
        const auto view = writer.library().extractor()->open(input, writer.format, {});
        if (auto image = dravel::ImageViewProvider::toImage(view)) {
            frames.push_back(image);
        } else {
            const auto multi = dravel::MultiImageViewProvider::toMultiImage(view);
            for (uint64_t i = 0; i < multi->frameCount(); ++i)
                frames.push_back(multi->frame(i));
        }
    }
    // With several frames, frame 1 fails, so the writer has handled frame 0 before the source
    // fails; a single frame fails itself.
    const std::size_t failingFrame = frames.size() > 1 ? 1 : 0;
    if (failing)
        frames[failingFrame] = std::make_shared<FailingView>(frames[failingFrame]);
    // One frame is returned as an image view, and several as a multi-image view.
    if (frames.size() == 1)
        return frames.front();
    auto multi = dravel::MultiImageViewFactory::create();
    for (const auto& frame : frames)
        multi->addFrame(frame);
    return multi;
}

// --- The destinations ----------------------------------------------------------------------------

enum class Scenario { COMPLETE, FAILING_SOURCE, DROPPED, FINISHED_WITHOUT_DATA };

const char* scenarioName(Scenario scenario)
{
    // The names become part of test names and folder names.
    switch (scenario) {
    case Scenario::COMPLETE:
        return "Complete";
    case Scenario::FAILING_SOURCE:
        return "FailingSource";
    case Scenario::DROPPED:
        return "DroppedAfterInit";
    case Scenario::FINISHED_WITHOUT_DATA:
        return "FinishedWithoutData";
    }
    return "";
}

// Appends what `fd` gives until its end to `bytes`, then closes it.
void readToTheEnd(int fd, Bytes& bytes)
{
    uint8_t chunk[4096];
    // Reads until end of file or an error; a read interrupted by a signal is retried, and the
    // descriptor is closed in every case.
    for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0 || (n < 0 && errno == EINTR);)
        if (n > 0)
            bytes.insert(bytes.end(), chunk, chunk + n);
    ::close(fd);
}

// Collects what is written into a FIFO until its last writer closes it.
class FifoReader {
public:
    explicit FifoReader(fs::path fifo) : m_fifo(std::move(fifo))
    {
        // open blocks in the thread until some writer opens the FIFO, so the writer under test
        // does not block when it opens it.
        m_thread = std::thread([this] {
            const int fd = ::open(m_fifo.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                return;
            readToTheEnd(fd, m_bytes);
        });
    }
    ~FifoReader() { finish(); }
    // Waits for the end of the bytes; a reader still waiting for a writer gets none.
    const Bytes& finish()
    {
        if (m_thread.joinable()) {
            // If no writer ever came, the thread is still blocked in open. Opening the write side
            // without blocking lets that open return, and closing it gives the reader end of file.
            // When the reader has already ended, this open fails because no reader is left, and
            // nothing is done.
            const int fd = ::open(m_fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0)
                ::close(fd);
            m_thread.join();
        }
        return m_bytes;
    }

private:
    fs::path m_fifo;
    Bytes m_bytes;
    std::thread m_thread;
};

// Standard output sent to `fd` (a pipe's end or a file) until restore(); a pipe's bytes are
// collected meanwhile.
class StdoutRedirect {
public:
    // Duplicates the current standard output so it can be put back. Flushing first sends buffered
    // text to the old destination, and `fd` is closed once it has been duplicated onto descriptor
    // 1.
    StdoutRedirect(int fd, int pipeReadEnd = -1) : m_saved(::dup(STDOUT_FILENO))
    {
        std::fflush(stdout);
        ::dup2(fd, STDOUT_FILENO);
        ::close(fd);
        // The read end is drained in a thread, so a writer filling the pipe's buffer does not
        // block.
        if (pipeReadEnd >= 0)
            m_thread = std::thread([this, pipeReadEnd] { readToTheEnd(pipeReadEnd, m_bytes); });
    }
    ~StdoutRedirect() { restore(); }
    // Standard output back as it was; what came through the pipe.
    const Bytes& restore()
    {
        // Descriptor 1 is put back before the join: once nothing holds the pipe's write end, the
        // reader thread sees end of file and the join returns.
        if (m_saved >= 0) {
            std::fflush(stdout);
            ::dup2(m_saved, STDOUT_FILENO);
            ::close(m_saved);
            m_saved = -1;
        }
        if (m_thread.joinable())
            m_thread.join();
        return m_bytes;
    }

private:
    int m_saved;
    Bytes m_bytes;
    std::thread m_thread;
};

// A case the machine cannot make.
struct SkipCase {
    // Thrown while a case is prepared; runCase turns it into "SKIP: why" and the test into a skip.
    std::string why;
};

// Owner, group, mode and extended attributes of a file.
struct FileAttributes {
    uid_t owner = 0;
    gid_t group = 0;
    mode_t mode = 0;
    std::map<std::string, std::string> extended;
    // Equal when owner, group, mode bits and every extended attribute name and value match.
    bool operator==(const FileAttributes&) const = default;
};

FileAttributes attributesOf(const fs::path& file)
{
    FileAttributes attributes;
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0)
        return attributes;
    attributes.owner = status.st_uid;
    attributes.group = status.st_gid;
    // Keeps the permission, set-ID and sticky bits and drops the file type.
    attributes.mode = status.st_mode & 07777;
    char names[4096];
    // Names come back packed, each ending in a NUL. A failure returns -1, so the loop does not run
    // and the map stays empty.
    const ssize_t size = ::listxattr(file.c_str(), names, sizeof names);
    for (ssize_t start = 0; start < size; start += ssize_t(std::strlen(names + start)) + 1) {
        char value[4096];
        const ssize_t length = ::getxattr(file.c_str(), names + start, value, sizeof value);
        // "?" marks a value that could not be read, for example one longer than the 4096-byte
        // buffer.
        attributes.extended[names + start] = length < 0 ? "?" : std::string(value, std::size_t(length));
    }
    return attributes;
}

std::string describe(const FileAttributes& attributes)
{
    std::string text = fmt::format("{}:{} {:o}", attributes.owner, attributes.group, attributes.mode);
    for (const auto& [name, value] : attributes.extended)
        text += fmt::format(" {}({} bytes)", name, value.size());
    return text;
}

// Sets an extended attribute for a case; the case is skipped where the file system has none.
void setAttribute(const fs::path& file, const char* name, const std::string& value)
{
    // A file system without extended attributes makes the case a skip, not a failure.
    if (::setxattr(file.c_str(), name, value.data(), value.size(), 0) != 0)
        throw SkipCase{fmt::format("the temporary folder's file system refuses the attribute {}: {}", name, std::strerror(errno))};
}

struct AclEntry {
    uint16_t tag;
    uint16_t permissions;
    uint32_t id;
};
// Entry tags of the binary ACL format Linux stores in system.posix_acl_* attributes; the undefined
// id marks entries that name no user or group.
constexpr uint16_t ACL_USER_OBJ = 0x01, ACL_USER = 0x02, ACL_GROUP_OBJ = 0x04, ACL_MASK = 0x10, ACL_OTHER = 0x20;
constexpr uint32_t ACL_UNDEFINED_ID = 0xffffffff;
// The user the default ACL row grants access to (daemon).
constexpr uint32_t DAEMON = 1;

// The value of a system.posix_acl_access or system.posix_acl_default attribute.
std::string aclValue(const std::vector<AclEntry>& entries)
{
    std::string value;
    const auto put = [&value](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            value.push_back(char((v >> (8 * i)) & 0xff));
    };
    // The value is a 4-byte little-endian version (2) followed by 8 bytes per entry: tag,
    // permissions and id, all little-endian. For example, {ACL_USER, 6, 1000} becomes 02 00 06 00
    // e8 03 00 00.
    put(2, 4);
    for (const AclEntry& entry : entries) {
        put(entry.tag, 2);
        put(entry.permissions, 2);
        put(entry.id, 4);
    }
    return value;
}

// An access ACL: owner rw, user 1000 rw, owning group r, mask rw, others nothing.
std::string accessAcl()
{
    // Permission values are rwx bits: 6 is read and write, 4 is read only.
    return aclValue({{ACL_USER_OBJ, 6, ACL_UNDEFINED_ID},
                     {ACL_USER, 6, 1000},
                     {ACL_GROUP_OBJ, 4, ACL_UNDEFINED_ID},
                     {ACL_MASK, 6, ACL_UNDEFINED_ID},
                     {ACL_OTHER, 0, ACL_UNDEFINED_ID}});
}

// A folder's default ACL that gives the files made in it to daemon to read and write.
void grantDaemonByDefault(const fs::path& folder)
{
    // A default ACL is inherited by files created in the folder, so a file made there gets an
    // access ACL naming daemon.
    setAttribute(folder, "system.posix_acl_default",
                 aclValue({{ACL_USER_OBJ, 7, ACL_UNDEFINED_ID},
                           {ACL_USER, 6, DAEMON},
                           {ACL_GROUP_OBJ, 5, ACL_UNDEFINED_ID},
                           {ACL_MASK, 7, ACL_UNDEFINED_ID},
                           {ACL_OTHER, 5, ACL_UNDEFINED_ID}}));
}

// The names in a folder, sorted.
std::vector<std::string> namesIn(const fs::path& folder)
{
    std::vector<std::string> names;
    // Sorted, so the folder's contents compare independently of directory order.
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// One case, in a folder of its own: the path the writer is given, then what must hold after.
struct Run {
    // Holds what one case needs: the path, the captured error, helpers kept alive during the write
    // and the problems found.
    Run(fs::path caseFolder, const WriterKind& kind, Scenario what) : folder(std::move(caseFolder)), writer(kind), scenario(what) {}

    fs::path folder;
    const WriterKind& writer;
    Scenario scenario;
    std::string path;  // given to the writer
    std::string input; // a file the source is read from, if any
    std::string error; // what the writer threw ("" for nothing)
    std::unique_ptr<FifoReader> fifo;
    std::unique_ptr<StdoutRedirect> stdoutRedirect;
    FileAttributes attributesBefore; // of the file the case is about
    std::vector<std::string> problems;

    // Only a complete run is expected to leave a written file; every other scenario must leave the
    // destination as it was.
    bool writes() const { return scenario == Scenario::COMPLETE; }

    // file() is the full path of name.ext in the case's folder; name() is just the file name, as
    // expectNames and link targets use it.
    fs::path file(const std::string& name) const { return folder / (name + "." + writer.extension); }
    std::string name(const std::string& base) const { return base + "." + writer.extension; }
    // Problems are collected as text rather than failed in place, so a case run in a child process
    // can report them through a pipe.
    void expect(bool holds, const std::string& what)
    {
        if (!holds)
            problems.push_back(what);
    }
    // libtiff writes a file back and forth: a device or a FIFO, written in place, cannot take
    // it, and the write fails at the first directory (writeInit alone succeeds).
    bool expectRefusedByTiff()
    {
        // Returns true for TIFF, and the caller then skips its content checks. Dropped and
        // finished-without-data runs never reach a directory, so they get the scenario's own
        // error; the others must fail with a libtiff message.
        if (writer.name != "TIFF")
            return false;
        if (scenario == Scenario::DROPPED || scenario == Scenario::FINISHED_WITHOUT_DATA)
            expectScenarioError();
        else
            expect(error.rfind("TIFF Error in ", 0) == 0, "error '" + error + "' instead of libtiff's");
        return true;
    }
    void expectNames(std::vector<std::string> names)
    {
        // expectNames sorts the expected names so they compare with the sorted folder listing.
        const std::vector<std::string> found = namesIn(folder);
        std::sort(names.begin(), names.end());
        expect(found == names, "the folder holds " + fmt::format("{}", fmt::join(found, ", ")));
    }
    void expectError(const std::string& expected)
    {
        expect(error == expected, "error '" + error + "' instead of '" + expected + "'");
    }
    // The error a run gets from its scenario where the destination takes the write.
    void expectScenarioError()
    {
        // A complete run and a writer dropped after writeInit must both throw nothing.
        expectError(scenario == Scenario::FAILING_SOURCE          ? SOURCE_FAILURE
                    : scenario == Scenario::FINISHED_WITHOUT_DATA ? writer.withoutData
                                                                  : "");
    }
    // Written by a complete run, else as it was.
    void expectWrittenOrKept(const fs::path& file, const Bytes& before)
    {
        // A complete run must leave a file that passes the format check; otherwise the file must
        // still hold `before`.
        if (writes())
            expectWritten(file);
        else
            expectContent(file, before);
    }
    void expectAttributes(const fs::path& file, const FileAttributes& expected)
    {
        const FileAttributes found = attributesOf(file);
        expect(found == expected, file.filename().string() + " has " + describe(found) + " instead of " + describe(expected));
    }
    void expectWritten(const fs::path& file)
    {
        const std::string problem = writer.check(readBytes(file));
        expect(problem.empty(), file.filename().string() + ": " + problem);
    }
    void expectContent(const fs::path& file, const Bytes& content)
    {
        expect(readBytes(file) == content, file.filename().string() + " lost its content");
    }
    void expectLink(const fs::path& link, const std::string& to)
    {
        std::error_code error;
        // symlink_status does not follow the link, so this checks the link itself. The error_code
        // overloads turn a missing link into a problem instead of an exception.
        expect(fs::is_symlink(fs::symlink_status(link, error)) && fs::read_symlink(link, error) == to,
               link.filename().string() + " is no longer a link to " + to);
    }
};

struct Destination {
    std::string name;
    // Such cases are run as the unprivileged user when the tests run as root, because root passes
    // permission checks.
    bool needsUnprivileged;
    std::function<void(Run&)> prepare;
    // Checks what must hold after the steps, given the scenario and the error captured.
    std::function<void(Run&)> verify;
    // Run as root in the case's folder before the unprivileged user takes over.
    std::function<void(const fs::path& folder, const WriterKind&)> prepareAsRoot = nullptr;
};

std::string nameOfLength(std::size_t length, const WriterKind& writer)
{
    // Builds a base name such that base + "." + extension has `length` characters. For TIFF and
    // 250, that is 246 'n's and ".tif".
    return std::string(length - writer.extension.size() - 1, 'n');
}

void requireRoot(const char* why)
{
    // Checks the effective user, the one that permission and ownership changes depend on.
    if (::geteuid() != 0)
        throw SkipCase{std::string("only root can ") + why};
}

void giveTo(const fs::path& file, uid_t owner, gid_t group, mode_t mode)
{
    // Failing to change owner or mode means the machine cannot set up the case, so it is skipped.
    if (::chown(file.c_str(), owner, group) != 0 || ::chmod(file.c_str(), mode) != 0)
        throw SkipCase{fmt::format("cannot give {} to {}:{}: {}", file.string(), owner, group, std::strerror(errno))};
}

// "out" written by a complete run (else as it was), with the attributes it had before.
void expectOutWrittenWithItsAttributes(Run& run)
{
    // The owner, group, mode and extended attributes recorded during prepare must survive, whether
    // or not the file was replaced.
    run.expectScenarioError();
    run.expectWrittenOrKept(run.file("out"), OLD_CONTENT);
    run.expectAttributes(run.file("out"), run.attributesBefore);
    run.expectNames({run.name("out")});
}

// Standard output sent to "stdout" of the case's folder, holding the old content, opened with
// `flags` at `offset`; the writer is given a link to `descriptorLink`.
void redirectStdoutToOldFile(Run& run, int flags, off_t offset, const std::string& descriptorLink)
{
    // The file gets the old content and is opened with `flags`. It is moved to `offset`, then made
    // standard output. The writer is given a link to the descriptor path.
    writeBytes(run.folder / "stdout", OLD_CONTENT);
    const int fd = ::open((run.folder / "stdout").c_str(), flags | O_CLOEXEC);
    if (fd < 0 || ::lseek(fd, offset, SEEK_SET) != offset)
        throw SkipCase{"cannot open the file standard output is sent to"};
    run.stdoutRedirect = std::make_unique<StdoutRedirect>(fd);
    fs::create_symlink(descriptorLink, run.file("link"));
    run.path = run.file("link");
}

// Refused at writeInit for `why`: the file keeps every byte.
void expectStdoutFileRefused(Run& run, const std::string& link, const std::string& why)
{
    // Standard output is put back first, so the checks read the file with nothing else holding it.
    run.stdoutRedirect->restore();
    // The message names the descriptor path the writer reports; for a link to /dev/stdout that is
    // /proc/self/fd/1.
    run.expectError("Cannot write '" + link + "': " + why);
    run.expectContent(run.folder / "stdout", OLD_CONTENT);
    run.expectNames({run.name("link"), "stdout"});
}

const std::vector<Destination>& destinations()
{
    static const std::vector<Destination> table = {
        {"MissingPath", false, [](Run& run) { run.path = run.file("out"); },
         [](Run& run) {
             // A missing path must produce a file only on a complete run; any other run must leave
             // the folder empty, with no temporary file left.
             run.expectScenarioError();
             if (run.scenario == Scenario::COMPLETE) {
                 run.expectWritten(run.file("out"));
                 run.expectNames({run.name("out")});
             } else {
                 run.expectNames({});
             }
         }},
        {"RegularFile", false,
         [](Run& run) {
             // The 0640 mode is set so the check below can tell whether a replacement kept it.
             writeBytes(run.file("out"), OLD_CONTENT);
             fs::permissions(run.file("out"), fs::perms(0640));
             run.path = run.file("out");
         },
         [](Run& run) {
             run.expectScenarioError();
             if (run.scenario == Scenario::COMPLETE)
                 run.expectWritten(run.file("out"));
             else
                 run.expectContent(run.file("out"), OLD_CONTENT);
             // The file's mode must be the same after the run, whether it was replaced or kept.
             run.expect(fs::status(run.file("out")).permissions() == fs::perms(0640), "the permissions changed");
             run.expectNames({run.name("out")});
         }},
        {"SymbolicLink", false,
         [](Run& run) {
             // The link points to a file in a subfolder; the link must stay a link and its target
             // must be written or kept.
             fs::create_directory(run.folder / "real");
             writeBytes(run.folder / "real" / run.name("out"), OLD_CONTENT);
             fs::create_symlink("real/" + run.name("out"), run.file("link"));
             run.path = run.file("link");
         },
         [](Run& run) {
             run.expectScenarioError();
             run.expectLink(run.file("link"), "real/" + run.name("out"));
             if (run.scenario == Scenario::COMPLETE)
                 run.expectWritten(run.folder / "real" / run.name("out"));
             else
                 run.expectContent(run.folder / "real" / run.name("out"), OLD_CONTENT);
             run.expectNames({run.name("link"), "real"});
         }},
        {"LinkToMissingFile", false,
         [](Run& run) {
             // A dangling link: a complete run creates the file it points to, and the link itself
             // stays in place.
             fs::create_symlink(run.name("target"), run.file("link"));
             run.path = run.file("link");
         },
         [](Run& run) {
             run.expectScenarioError();
             run.expectLink(run.file("link"), run.name("target"));
             if (run.scenario == Scenario::COMPLETE) {
                 run.expectWritten(run.file("target"));
                 run.expectNames({run.name("link"), run.name("target")});
             } else {
                 run.expectNames({run.name("link")});
             }
         }},
        {"Device", false, [](Run& run) { run.path = "/dev/null"; },
         [](Run& run) {
             // TIFF cannot be written to /dev/null; WebP writes into it. Either way /dev/null must
             // remain a character device and not be replaced by a regular file.
             if (!run.expectRefusedByTiff())
                 run.expectScenarioError();
             struct stat status {};
             run.expect(::stat("/dev/null", &status) == 0 && S_ISCHR(status.st_mode), "/dev/null is no longer a device");
         }},
        {"Fifo", false,
         [](Run& run) {
             ::mkfifo(run.file("pipe").c_str(), 0600);
             // The reader is started before the writer opens the FIFO, so that open has a reader
             // to meet.
             run.fifo = std::make_unique<FifoReader>(run.file("pipe"));
             run.path = run.file("pipe");
         },
         [](Run& run) {
             // Joins the reader first, so `received` holds everything that came through the FIFO.
             const Bytes& received = run.fifo->finish();
             run.expect(fs::is_fifo(run.file("pipe")), "the FIFO was replaced");
             run.expectNames({run.name("pipe")});
             if (run.expectRefusedByTiff())
                 return;
             run.expectScenarioError();
             if (run.scenario == Scenario::COMPLETE) {
                 const std::string problem = run.writer.check(received);
                 run.expect(problem.empty(), "through the FIFO: " + problem);
             }
         }},
        {"ReadOnlyFile", true,
         [](Run& run) {
             // With 0444, an unprivileged writer must be refused for every scenario, even a
             // complete one, and the old bytes must stay.
             writeBytes(run.file("out"), OLD_CONTENT);
             fs::permissions(run.file("out"), fs::perms(0444));
             run.path = run.file("out");
         },
         [](Run& run) {
             // The whole message is compared: the path as given, followed by the system's text for
             // the permission error.
             run.expectError("Cannot write '" + run.path + "': Permission denied");
             run.expectContent(run.file("out"), OLD_CONTENT);
             run.expectNames({run.name("out")});
         }},
        {"FileInReadOnlyFolder", true,
         [](Run& run) {
             // The file is writable but the folder is not, so no new name can be made beside the
             // file.
             writeBytes(run.file("out"), OLD_CONTENT);
             fs::permissions(run.folder, fs::perms(0555));
             run.path = run.file("out");
         },
         [](Run& run) {
             // The folder is made writable again before the checks, so the checks and the cleanup
             // can work in it.
             fs::permissions(run.folder, fs::perms(0755));
             run.expectScenarioError();
             // Staged elsewhere and copied in by writeFinish: nothing before touches the file.
             run.expectWrittenOrKept(run.file("out"), OLD_CONTENT);
             run.expectNames({run.name("out")});
         }},
        {"FileWithTwoHardLinks", false,
         [](Run& run) {
             // The second name shares the inode; replacing "out" must leave "other" with the old
             // content.
             writeBytes(run.file("out"), OLD_CONTENT);
             fs::create_hard_link(run.file("out"), run.file("other"));
             run.path = run.file("out");
         },
         [](Run& run) {
             run.expectScenarioError();
             // The file is replaced: its other name keeps the old content.
             if (run.scenario == Scenario::COMPLETE)
                 run.expectWritten(run.file("out"));
             else
                 run.expectContent(run.file("out"), OLD_CONTENT);
             run.expectContent(run.file("other"), OLD_CONTENT);
             run.expectNames({run.name("out"), run.name("other")});
         }},
        {"LinkToTheInput", false,
         [](Run& run) {
             // The input fixture is written with the format's own library, and the writer is given
             // a link to it.
             run.writer.writeFixture(run.file("input"));
             fs::create_symlink(run.name("input"), run.file("link"));
             run.input = run.file("input");
             run.path = run.file("link");
         },
         [](Run& run) {
             run.expectScenarioError();
             // Even a failed run must leave the input a whole file of the source frames.
             run.expectLink(run.file("link"), run.name("input"));
             // Read while it was written, the input still holds the source frames.
             run.expectWritten(run.file("input"));
             run.expectNames({run.name("link"), run.name("input")});
         }},
        {"OtherUsersFileWithAclAndAttribute", false,
         [](Run& run) {
             // Sets up a file owned by nobody, mode 0600, with a user attribute and an access ACL;
             // all of these must survive the write.
             requireRoot("give a file to another user");
             writeBytes(run.file("out"), OLD_CONTENT);
             giveTo(run.file("out"), NOBODY, NOBODY, 0600);
             setAttribute(run.file("out"), "user.sorvex.note", "kept");
             setAttribute(run.file("out"), "system.posix_acl_access", accessAcl());
             run.attributesBefore = attributesOf(run.file("out"));
             run.path = run.file("out");
         },
         expectOutWrittenWithItsAttributes},
        {"FileInFolderWithDefaultAcl", false,
         [](Run& run) {
             // The file's attributes are recorded before the folder gets its default ACL, so they
             // are what must remain afterwards.
             writeBytes(run.file("out"), OLD_CONTENT);
             fs::permissions(run.file("out"), fs::perms(0640));
             grantDaemonByDefault(run.folder);
             run.attributesBefore = attributesOf(run.file("out"));
             run.path = run.file("out");
         },
         // The folder's default ACL is for new files: the replacement has the old file's none.
         expectOutWrittenWithItsAttributes},
        {"NewFileInFolderWithDefaultAcl", false,
         [](Run& run) {
             // No file exists, so a complete run creates one and it must inherit the folder's
             // default ACL.
             grantDaemonByDefault(run.folder);
             run.path = run.file("out");
         },
         [](Run& run) {
             run.expectScenarioError();
             if (!run.writes()) {
                 run.expectNames({});
                 return;
             }
             run.expectWritten(run.file("out"));
             // The new file must carry exactly one access ACL attribute.
             run.expect(attributesOf(run.file("out")).extended.count("system.posix_acl_access") == 1,
                        "the new file did not get the folder's default ACL");
             run.expectNames({run.name("out")});
         }},
        {"OtherUsersSetUserIdFile", false,
         [](Run& run) {
             // A set-user-ID file of another user; the replacement must keep the owner and the
             // 04755 mode.
             requireRoot("give a file to another user");
             writeBytes(run.file("out"), OLD_CONTENT);
             giveTo(run.file("out"), NOBODY, NOBODY, 04755);
             run.attributesBefore = attributesOf(run.file("out"));
             run.path = run.file("out");
         },
         expectOutWrittenWithItsAttributes},
        {"SetIdFileWhoseOwnerCannotBeKept", true,
         [](Run& run) {
             // Runs as nobody against a root-owned file with mode 06666, made by prepareAsRoot.
             run.attributesBefore = attributesOf(run.file("out"));
             run.path = run.file("out");
         },
         [](Run& run) {
             run.expectScenarioError();
             run.expectWrittenOrKept(run.file("out"), OLD_CONTENT);
             // The new file is the writer's: set-ID bits are not given to it.
             FileAttributes expected = run.attributesBefore;
             // A complete run leaves a file nobody owns, mode 0666, without set-ID bits or
             // attributes; a failed run keeps every attribute the root file had.
             if (run.writes())
                 expected = {NOBODY, NOBODY, 0666, {}};
             run.expectAttributes(run.file("out"), expected);
             run.expectNames({run.name("out")});
         },
         [](const fs::path& folder, const WriterKind& writer) {
             // Made as root before the privileges are dropped; the case's own prepare only records
             // the attributes.
             const fs::path file = folder / ("out." + writer.extension);
             writeBytes(file, OLD_CONTENT);
             giveTo(file, 0, 0, 06666);
         }},
        {"WritableFileInStickyFolder", true,
         [](Run& run) {
             // The folder is root's with the sticky bit and the file is root's with mode 0666, so
             // nobody may write the file but may not rename or remove it.
             run.attributesBefore = attributesOf(run.file("out"));
             run.path = run.file("out");
         },
         expectOutWrittenWithItsAttributes,
         [](const fs::path& folder, const WriterKind& writer) {
             // prepareAsRoot for the sticky folder: the file is made and given to root 0666, then
             // the folder to root 01777.
             const fs::path file = folder / ("out." + writer.extension);
             writeBytes(file, OLD_CONTENT);
             giveTo(file, 0, 0, 0666);
             giveTo(folder, 0, 0, 01777);
         }},
        {"BindMountedFile", false,
         [](Run& run) {
             // Bind-mounts "mounted" over "out", so writes through the path must reach the mounted
             // file.
             requireRoot("bind-mount a file");
             writeBytes(run.file("out"), OLD_CONTENT);
             writeBytes(run.folder / "mounted", OLD_CONTENT);
             if (::mount((run.folder / "mounted").c_str(), run.file("out").c_str(), nullptr, MS_BIND, nullptr) != 0)
                 throw SkipCase{std::string("cannot bind-mount a file here: ") + std::strerror(errno)};
             run.path = run.file("out");
         },
         [](Run& run) {
             run.expectScenarioError();
             run.expectWrittenOrKept(run.file("out"), OLD_CONTENT);
             // After unmounting, "mounted" must hold the write or the old content, and the "out"
             // underneath must be untouched. An unmount that fails here is left to the umount2 in
             // the test's cleanup.
             run.expect(::umount(run.file("out").c_str()) == 0, "the file is no longer a mount point");
             run.expectWrittenOrKept(run.folder / "mounted", OLD_CONTENT);
             run.expectContent(run.file("out"), OLD_CONTENT);
             run.expectNames({run.name("out"), "mounted"});
         }},
        {"LongNewName", false, [](Run& run) { run.path = run.file(nameOfLength(250, run.writer)); },
         [](Run& run) {
             // The 250-character name leaves only a few characters of room below the usual
             // 255-character limit.
             const std::string name = nameOfLength(250, run.writer);
             run.expectScenarioError();
             if (run.writes()) {
                 run.expectWritten(run.file(name));
                 run.expectNames({run.name(name)});
             } else {
                 run.expectNames({});
             }
         }},
        {"LongExistingName", false,
         [](Run& run) {
             // 255 characters, the longest name most Linux file systems accept.
             writeBytes(run.file(nameOfLength(255, run.writer)), OLD_CONTENT);
             run.path = run.file(nameOfLength(255, run.writer));
         },
         [](Run& run) {
             const std::string name = nameOfLength(255, run.writer);
             run.expectScenarioError();
             run.expectWrittenOrKept(run.file(name), OLD_CONTENT);
             run.expectNames({run.name(name)});
         }},
        {"LinkToStdoutAPipe", false,
         [](Run& run) {
             // Standard output becomes a pipe whose bytes StdoutRedirect collects; the writer is
             // given a link to /dev/stdout.
             int ends[2];
             if (::pipe2(ends, O_CLOEXEC) != 0)
                 throw SkipCase{"no pipe"};
             run.stdoutRedirect = std::make_unique<StdoutRedirect>(ends[1], ends[0]);
             fs::create_symlink("/dev/stdout", run.file("link"));
             run.path = run.file("link");
         },
         [](Run& run) {
             // restore() returns once the pipe's bytes are all read, so `received` is complete.
             const Bytes& received = run.stdoutRedirect->restore();
             run.expectLink(run.file("link"), "/dev/stdout");
             run.expectNames({run.name("link")});
             if (run.expectRefusedByTiff())
                 return;
             run.expectScenarioError();
             if (run.writes()) {
                 const std::string problem = run.writer.check(received);
                 run.expect(problem.empty(), "through the pipe: " + problem);
             } else {
                 // A run that fails or writes nothing must send no bytes through the pipe.
                 run.expect(received.empty(), "bytes went through the pipe");
             }
         }},
        {"LinkToStdoutAFile", false,
         [](Run& run) {
             // Standard output is a regular file opened write-only at offset 0, so writing through
             // /dev/stdout reaches that file.
             writeBytes(run.folder / "stdout", OLD_CONTENT);
             const int fd = ::open((run.folder / "stdout").c_str(), O_WRONLY | O_CLOEXEC);
             if (fd < 0)
                 throw SkipCase{"cannot open the file standard output is sent to"};
             run.stdoutRedirect = std::make_unique<StdoutRedirect>(fd);
             fs::create_symlink("/dev/stdout", run.file("link"));
             run.path = run.file("link");
         },
         [](Run& run) {
             // The file standard output is open on is written, never replaced by its name.
             struct stat open {}, named {};
             // Compared while standard output is still redirected: the open file and the file
             // named "stdout" must be the same inode.
             run.expect(::fstat(STDOUT_FILENO, &open) == 0 && ::stat((run.folder / "stdout").c_str(), &named) == 0 &&
                            open.st_ino == named.st_ino,
                        "the file standard output is open on was replaced");
             run.stdoutRedirect->restore();
             run.expectLink(run.file("link"), "/dev/stdout");
             run.expectScenarioError();
             run.expectWrittenOrKept(run.folder / "stdout", OLD_CONTENT);
             run.expectNames({run.name("link"), "stdout"});
         }},
        {"LinkToStdoutAppending", false,
         [](Run& run) { redirectStdoutToOldFile(run, O_WRONLY | O_APPEND, 0, "/dev/stdout"); },
         [](Run& run) { expectStdoutFileRefused(run, "/proc/self/fd/1", "it is open for appending"); }},
        {"LinkToDevFdPastItsStart", false,
         [](Run& run) { redirectStdoutToOldFile(run, O_RDWR, 1, "/dev/fd/1"); },
         [](Run& run) { expectStdoutFileRefused(run, "/dev/fd/1", "its offset is 1, not 0"); }},
        {"ReadOnlyFolderInputOntoItself", true,
         [](Run& run) {
             // The input is also the output, in a folder the unprivileged user cannot write to.
             run.writer.writeFixture(run.file("x"));
             fs::permissions(run.folder, fs::perms(0555));
             run.input = run.path = run.file("x");
         },
         [](Run& run) {
             fs::permissions(run.folder, fs::perms(0755));
             run.expectScenarioError();
             // Read intact while it was written, then rewritten with the same frames.
             run.expectWritten(run.file("x"));
             run.expectNames({run.name("x")});
         }},
        {"ReadOnlyFolderLinkToTheInput", true,
         [](Run& run) {
             // As above, but the writer is given a link to the input instead of its name.
             run.writer.writeFixture(run.file("x"));
             fs::create_symlink(run.name("x"), run.file("lx"));
             fs::permissions(run.folder, fs::perms(0555));
             run.input = run.file("x");
             run.path = run.file("lx");
         },
         [](Run& run) {
             fs::permissions(run.folder, fs::perms(0755));
             run.expectScenarioError();
             run.expectLink(run.file("lx"), run.name("x"));
             run.expectWritten(run.file("x"));
             run.expectNames({run.name("x"), run.name("lx")});
         }},
    };
    return table;
}

// Runs one case in `folder`; the problems found, one a line.
std::string runCase(const WriterKind& writer, const Destination& destination, Scenario scenario, const fs::path& folder)
{
    // Prepare, record the input, build the source and run the steps for the scenario, then verify.
    // A SkipCase from prepare or verify gives a skip report.
    Run run(folder, writer, scenario);
    try {
        destination.prepare(run);
        // The input's bytes are taken before any writing, so a failed run can be checked to leave
        // them unchanged.
        const Bytes inputBefore = run.input.empty() ? Bytes() : readBytes(run.input);
        try {
            // Inside the inner try, so a failure to open the source or the writer is recorded as
            // the run's error like any failed step.
            auto source = sourceOf(writer, scenario == Scenario::FAILING_SOURCE, run.input);
            auto written = writer.library().writer()->open(source, run.path, writer.format, {});
            // Dropped: only writeInit, then the writer is destroyed as it leaves scope. Finished
            // without data skips writeData. Every other scenario runs writeAll.
            if (scenario == Scenario::DROPPED) {
                written->writeInit();
            } else if (scenario == Scenario::FINISHED_WITHOUT_DATA) {
                written->writeInit();
                written->writeFinish();
            } else {
                written->writeAll();
            }
        } catch (const std::exception& error) {
            run.error = error.what();
        }
        // Any run except a complete one must leave the input byte for byte as it was.
        if (!run.input.empty() && scenario != Scenario::COMPLETE)
            run.expectContent(run.input, inputBefore);
        destination.verify(run);
    } catch (const SkipCase& skip) {
        return "SKIP: " + skip.why;
    } catch (const std::exception& error) {
        // Any other exception from prepare or verify is reported as a problem, not as a skip.
        run.problems.push_back(std::string("the case could not run: ") + error.what());
    }
    std::ostringstream text;
    for (const auto& problem : run.problems)
        text << problem << "\n";
    return text.str();
}

// Runs a case as the unprivileged user in a child process; "SKIP: why" when it cannot.
std::string runCaseUnprivileged(const WriterKind& writer, const Destination& destination, Scenario scenario,
                                const fs::path& folder)
{
    // The child sends its report text back through this pipe.
    int channel[2];
    if (::pipe(channel) != 0)
        return "SKIP: no pipe";
    // The folder is given to nobody so the child can create and remove files in it.
    if (::chown(folder.c_str(), NOBODY, NOBODY) != 0)
        return "SKIP: cannot give the folder to the unprivileged user";
    if (destination.prepareAsRoot) {
        try {
            destination.prepareAsRoot(folder, writer);
        } catch (const SkipCase& skip) {
            return "SKIP: " + skip.why;
        }
    }
    // Loaded while still root: the build may lie in a folder the unprivileged user cannot enter.
    plugins();
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        std::string report;
        // Supplementary groups and group are dropped before the user; once setuid has given up
        // root, they could no longer be changed.
        if (::setgroups(0, nullptr) != 0 || ::setgid(NOBODY) != 0 || ::setuid(NOBODY) != 0)
            report = "SKIP: cannot become the unprivileged user: the permission case means nothing for root";
        else
            report = runCase(writer, destination, scenario, folder);
        const char* data = report.data();
        // Loops over partial writes until the report is sent; _exit after it skips the exit
        // handlers of the forked copy.
        for (std::size_t left = report.size(); left > 0;) {
            const ssize_t n = ::write(channel[1], data, left);
            if (n <= 0)
                break;
            data += n;
            left -= std::size_t(n);
        }
        ::_exit(0);
    }
    ::close(channel[1]);
    std::string report;
    char chunk[4096];
    // The parent closed its write end above, so this read ends when the child exits.
    for (ssize_t n; (n = ::read(channel[0], chunk, sizeof chunk)) > 0;)
        report.append(chunk, std::size_t(n));
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // A crash or a nonzero exit is added to the report, so it fails the test even when the report
    // itself was empty.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        report += fmt::format("the unprivileged run ended with status {}\n", status);
    return report;
}

struct Case {
    // writer and destination are indices into writerKinds() and destinations().
    std::size_t writer;
    std::size_t destination;
    Scenario scenario;
};

class WriterDestination : public ::testing::TestWithParam<Case> {};

TEST_P(WriterDestination, KeepsTheDestinationWhole)
{
    const WriterKind& writer = writerKinds()[GetParam().writer];
    const Destination& destination = destinations()[GetParam().destination];
    // The device case is skipped where /dev/null cannot be written.
    if (destination.name == "Device" && ::access("/dev/null", W_OK) != 0)
        GTEST_SKIP() << "/dev/null cannot be written here";
    // The folder name is unique per process, writer, destination and scenario.
    const fs::path folder =
        fs::temp_directory_path() / fmt::format("dest_{}_{}_{}_{}", ::getpid(), writer.name, destination.name,
                                                scenarioName(GetParam().scenario));
    fs::remove_all(folder);
    fs::create_directories(folder);
    std::string report;
    // The unprivileged path is chosen only under root. A case with a root-only prepare step is
    // skipped when not root.
    if (destination.needsUnprivileged && ::geteuid() == 0)
        report = runCaseUnprivileged(writer, destination, GetParam().scenario, folder);
    else if (destination.prepareAsRoot)
        report = "SKIP: only root can prepare the case";
    else
        report = runCase(writer, destination, GetParam().scenario, folder);
    std::error_code ignored;
    ::umount2((folder / ("out." + writer.extension)).c_str(), MNT_DETACH);
    // Some cases leave the folder read-only, which would keep remove_all from emptying it.
    fs::permissions(folder, fs::perms(0755), ignored);
    fs::remove_all(folder, ignored);
    // A report starting with "SKIP: " skips the test, with the reason after the prefix.
    if (report.rfind("SKIP: ", 0) == 0)
        GTEST_SKIP() << report.substr(6);
    EXPECT_EQ(report, "");
}

TEST(WriterDestination, AKilledWriterLeavesNothingBehind)
{
    for (const WriterKind& writer : writerKinds()) {
        SCOPED_TRACE(writer.name);
        const fs::path folder = fs::temp_directory_path() / fmt::format("dest_{}_{}_killed", ::getpid(), writer.name);
        fs::remove_all(folder);
        fs::create_directories(folder);
        // Probes whether the file system supports O_TMPFILE; without it, a killed writer's staging
        // file would keep a name.
        const int unnamed = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        if (unnamed < 0) {
            fs::remove_all(folder);
            GTEST_SKIP() << "the temporary folder's file system has no unnamed files: a killed writer leaves its named one";
        }
        ::close(unnamed);
        const fs::path target = folder / ("out." + writer.extension);
        writeBytes(target, OLD_CONTENT);
        // The source is built before fork; the child only opens the writer and runs writeInit.
        auto source = sourceOf(writer, false);
        const pid_t child = ::fork();
        if (child == 0) {
            // Killed right after writeInit, so no destructor or cleanup runs; the folder must
            // still hold only the old file, unchanged.
            auto written = writer.library().writer()->open(source, target.string(), writer.format, {});
            written->writeInit();
            ::raise(SIGKILL);
            ::_exit(1);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
        EXPECT_EQ(namesIn(folder), std::vector<std::string>{target.filename().string()});
        EXPECT_EQ(readBytes(target), OLD_CONTENT);
        fs::remove_all(folder);
    }
}

// Exit status of a child whose mounts cannot be made.
constexpr int CANNOT_MOUNT = 77;

// In a child process with a mount namespace of its own: `mountAll` (false: exit status 77),
// then `body`, whose failure is exit status 1.
int runWithOwnMounts(const std::function<bool()>& mountAll, const std::function<void()>& body)
{
    const pid_t child = ::fork();
    if (child == 0) {
        // The child gets its own mount namespace and makes / recursively private, so its mounts
        // never reach the parent.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            !mountAll())
            ::_exit(CANNOT_MOUNT);
        try {
            body();
        } catch (const std::exception& error) {
            // A failed body prints its reason to standard error and exits with status 1.
            std::fprintf(stderr, "in the child: %s\n", error.what());
            ::_exit(1);
        }
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return status;
}

bool couldNotMount(int status)
{
    // Status 77 marks a child that could not set up its mounts; callers turn it into a skip.
    return WIFEXITED(status) && WEXITSTATUS(status) == CANNOT_MOUNT;
}

// In a child process: /proc hidden from it, then `body`.
int runWithoutProc(const std::function<void()>& body)
{
    // Detaches /proc, then requires /proc/self/fd to be gone, in case another /proc lies beneath.
    return runWithOwnMounts([] { return ::umount2("/proc", MNT_DETACH) == 0 && ::access("/proc/self/fd", F_OK) != 0; },
                            body);
}

TEST(WriterDestination, WithoutProcTheFileIsStillUnnamedUntilCommitted)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can hide /proc";
    for (const WriterKind& writer : writerKinds()) {
        SCOPED_TRACE(writer.name);
        const fs::path folder = fs::temp_directory_path() / fmt::format("dest_{}_{}_noproc", ::getpid(), writer.name);
        fs::remove_all(folder);
        fs::create_directories(folder);
        const fs::path target = folder / ("out." + writer.extension);
        const fs::path killed = folder / ("killed." + writer.extension);
        writeBytes(target, OLD_CONTENT);
        writeBytes(killed, OLD_CONTENT);
        auto source = sourceOf(writer, false);
        const int status = runWithoutProc([&] {
            // A full write to `target`, then a write to `killed` stopped by SIGKILL after
            // writeInit.
            writer.library().writer()->open(source, target.string(), writer.format, {})->writeAll();
            auto written = writer.library().writer()->open(source, killed.string(), writer.format, {});
            written->writeInit();
            ::raise(SIGKILL);
        });
        // 77 is CANNOT_MOUNT: the child could not hide /proc.
        if (WIFEXITED(status) && WEXITSTATUS(status) == 77) {
            fs::remove_all(folder);
            GTEST_SKIP() << "/proc cannot be hidden here";
        }
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
        EXPECT_EQ(writer.check(readBytes(target)), "");
        EXPECT_EQ(readBytes(killed), OLD_CONTENT);
        // Sorted: "killed" comes before "out", and no third name may appear.
        EXPECT_EQ(namesIn(folder), (std::vector<std::string>{killed.filename().string(), target.filename().string()}));
        fs::remove_all(folder);
    }
}

// Without the capability to link any open file by its descriptor, and without /proc, an
// unnamed file cannot be named: the writer makes a named one.
void dropLinkingByDescriptor()
{
    // capget and capset with version 3. Only the effective bit of CAP_DAC_READ_SEARCH is cleared,
    // which linkat with AT_EMPTY_PATH needs to name an open file.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &header, data) != 0)
        throw std::runtime_error(std::string("capget: ") + std::strerror(errno));
    data[CAP_TO_INDEX(CAP_DAC_READ_SEARCH)].effective &= ~CAP_TO_MASK(CAP_DAC_READ_SEARCH);
    if (::syscall(SYS_capset, &header, data) != 0)
        throw std::runtime_error(std::string("capset: ") + std::strerror(errno));
}

mode_t modeOf(const fs::path& file)
{
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0)
        throw std::runtime_error(fmt::format("{}: {}", file.string(), std::strerror(errno)));
    // Keeps the permission, set-ID and sticky bits only.
    return status.st_mode & 07777;
}

// The mode of the one hidden temporary file in `folder`.
mode_t temporaryFileMode(const fs::path& folder)
{
    // The staging file is found by its ".sorvex-" prefix, and exactly one must exist while the
    // write is under way.
    std::vector<fs::path> temporary;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().rfind(".sorvex-", 0) == 0)
            temporary.push_back(entry.path());
    if (temporary.size() != 1)
        throw std::runtime_error(fmt::format("{} hidden temporary files instead of 1", temporary.size()));
    return modeOf(temporary.front());
}

TEST(WriterDestination, TheNamedTemporaryFileIsNoWiderThanTheFileItReplaces)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can hide /proc";
    for (const WriterKind& writer : writerKinds()) {
        SCOPED_TRACE(writer.name);
        const fs::path folder = fs::temp_directory_path() / fmt::format("dest_{}_{}_named", ::getpid(), writer.name);
        fs::remove_all(folder);
        fs::create_directories(folder);
        const fs::path replaced = folder / ("out." + writer.extension);
        const fs::path created = folder / ("new." + writer.extension);
        writeBytes(replaced, OLD_CONTENT);
        fs::permissions(replaced, fs::perms(0644));
        auto source = sourceOf(writer, false);
        const int status = runWithoutProc([&] {
            // Runs without /proc and without the capability, so the writer must stage in a named
            // file; umask 022 fixes the mode of new files.
            dropLinkingByDescriptor();
            ::umask(022);
            struct Expected {
                fs::path target;
                mode_t whileWritten, after;
            };
            // Replacing a file, the temporary one is the caller's alone; a new file is made as any.
            for (const Expected& expected : {Expected{replaced, 0600, 0644}, Expected{created, 0644, 0644}}) {
                // When replacing, the staging file must be 0600 and the result 0644, as the old
                // file was. A new file is 0666 minus the umask 022, that is 0644, both during and
                // after.
                auto written = writer.library().writer()->open(source, expected.target.string(), writer.format, {});
                written->writeInit();
                written->writeData();
                // Sampled between writeData and writeFinish, while the staging file exists.
                const mode_t whileWritten = temporaryFileMode(folder);
                written->writeFinish();
                const mode_t after = modeOf(expected.target);
                if (whileWritten != expected.whileWritten || after != expected.after)
                    throw std::runtime_error(fmt::format("{}: made {:o} and left {:o} instead of {:o} and {:o}",
                                                         expected.target.filename().string(), whileWritten, after,
                                                         expected.whileWritten, expected.after));
            }
        });
        if (couldNotMount(status)) {
            fs::remove_all(folder);
            GTEST_SKIP() << "/proc cannot be hidden here";
        }
        // A thrown mismatch in the child exits with 1, so only status 0 passes.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        EXPECT_EQ(writer.check(readBytes(replaced)), "");
        EXPECT_EQ(writer.check(readBytes(created)), "");
        fs::remove_all(folder);
    }
}

// The working folder changed for a scope.
class WorkingFolder {
public:
    // The old working folder is restored when the scope ends, even when a step throws.
    explicit WorkingFolder(const fs::path& folder) : m_saved(fs::current_path()) { fs::current_path(folder); }
    ~WorkingFolder()
    {
        std::error_code ignored;
        fs::current_path(m_saved, ignored);
    }

private:
    fs::path m_saved;
};

// The relative name must be resolved at writeInit. Moving to "second" before writeData must not
// redirect the write, and "second" must keep its old file.
TEST(WriterDestination, ARelativePathNamesTheFileOfTheWorkingFolderAtWriteInit)
{
    for (const WriterKind& writer : writerKinds())
        for (const bool replacing : {false, true}) {
            SCOPED_TRACE(writer.name + (replacing ? " replacing a file" : " making a file"));
            const fs::path folder = fs::temp_directory_path() / fmt::format("dest_{}_{}_relative", ::getpid(), writer.name);
            fs::remove_all(folder);
            fs::create_directories(folder / "first");
            fs::create_directories(folder / "second");
            const std::string name = "out." + writer.extension;
            writeBytes(folder / "second" / name, OLD_CONTENT);
            if (replacing)
                writeBytes(folder / "first" / name, OLD_CONTENT);
            auto source = sourceOf(writer, false);
            try {
                WorkingFolder first(folder / "first");
                auto written = writer.library().writer()->open(source, name, writer.format, {});
                written->writeInit();
                // Changes folder between writeInit and writeData, the order under test.
                fs::current_path(folder / "second");
                written->writeData();
                written->writeFinish();
            } catch (const std::exception& error) {
                ADD_FAILURE() << error.what();
            }
            EXPECT_EQ(writer.check(readBytes(folder / "first" / name)), "");
            // Both folders must hold only their one file, with no staging file left.
            EXPECT_EQ(readBytes(folder / "second" / name), OLD_CONTENT);
            EXPECT_EQ(namesIn(folder / "first"), std::vector<std::string>{name});
            EXPECT_EQ(namesIn(folder / "second"), std::vector<std::string>{name});
            fs::remove_all(folder);
        }
}

TEST(WriterDestination, AFullDiskLeavesAFileCopiedIntoAsItWas)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can mount a file system";
    for (const WriterKind& writer : writerKinds()) {
        SCOPED_TRACE(writer.name);
        const fs::path folder = fs::temp_directory_path() / fmt::format("dest_{}_{}_full", ::getpid(), writer.name);
        fs::remove_all(folder);
        fs::create_directories(folder);
        // About 192 KiB of output for a file system of 64 KiB.
        const std::shared_ptr<dravel::View> source = noiseView(256);
        const int status = runWithOwnMounts(
            [&] { return ::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64k") == 0; },
            [&] {
                const fs::path target = folder / ("out." + writer.extension);
                writeBytes(target, OLD_CONTENT);
                // Reached through its descriptor, the file keeps its inode: the bytes are copied in.
                const int fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
                std::string error;
                try {
                    writer.library().writer()->open(source, fmt::format("/proc/self/fd/{}", fd), writer.format, {})->writeAll();
                } catch (const std::exception& failure) {
                    error = failure.what();
                }
                ::close(fd);
                // The error must contain the system's text for ENOSPC.
                if (error.find(std::strerror(ENOSPC)) == std::string::npos)
                    throw std::runtime_error("error '" + error + "' instead of a full disk");
                const Bytes content = readBytes(target);
                // The failed copy must leave the file exactly as it was before.
                if (content != OLD_CONTENT)
                    throw std::runtime_error(fmt::format("the file was damaged: {} bytes", content.size()));
            });
        fs::remove_all(folder);
        // The folder is removed first, then a mount failure becomes a skip.
        if (couldNotMount(status))
            GTEST_SKIP() << "a small file system cannot be mounted here";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }
}

// --- The order of the steps ----------------------------------------------------------------------

struct Step {
    const char* name;
    // A pointer to a Writer member function, called on the writer as each step runs.
    void (dravel::Writer::*run)();
};
const Step STEPS[] = {{"writeInit", &dravel::Writer::writeInit},
                      {"writeData", &dravel::Writer::writeData},
                      {"writeFinish", &dravel::Writer::writeFinish},
                      {"writeAll", &dravel::Writer::writeAll}};

// Every sequence of one to `longest` steps.
std::vector<std::vector<Step>> stepSequences(std::size_t longest)
{
    // Sequences of each length are made by appending each of the 4 steps to every sequence one
    // step shorter. Lengths 1 to 4 give 4 + 16 + 64 + 256 = 340 sequences.
    std::vector<std::vector<Step>> sequences = {{}};
    std::vector<std::vector<Step>> all;
    for (std::size_t length = 1; length <= longest; ++length) {
        std::vector<std::vector<Step>> longer;
        for (const auto& sequence : sequences)
            for (const Step& step : STEPS) {
                longer.push_back(sequence);
                longer.back().push_back(step);
            }
        all.insert(all.end(), longer.begin(), longer.end());
        sequences = std::move(longer);
    }
    return all;
}

struct StepsCase {
    std::size_t writer;
    // true writes to an in-memory stream, so the file at the path must keep its old content.
    bool onStream;
};

class WriterSteps : public ::testing::TestWithParam<StepsCase> {};

// Each step either works or gives a dravel::Error; a file at the path is then either as it was
// or a whole file, whole once a writeAll has worked.
TEST_P(WriterSteps, AnyOrderWorksOrGivesAnError)
{
    const WriterKind& writer = writerKinds()[GetParam().writer];
    const fs::path folder = fs::temp_directory_path() / fmt::format("dest_{}_{}_steps", ::getpid(), writer.name);
    fs::remove_all(folder);
    fs::create_directories(folder);
    const fs::path target = folder / ("out." + writer.extension);
    for (const auto& sequence : stepSequences(4)) {
        std::vector<std::string> names;
        for (const Step& step : sequence)
            names.push_back(step.name);
        SCOPED_TRACE(fmt::format("{}", fmt::join(names, ", ")));
        writeBytes(target, OLD_CONTENT);
        bool wroteAll = false;
        {
            // The stream is created even for the path case; only the stream case gives it to the
            // writer.
            auto stream = dravel::StreamAccessFactory::createInMemory();
            auto written = GetParam().onStream
                               ? writer.library().writer()->open(sourceOf(writer, false), stream, writer.format, {})
                               : writer.library().writer()->open(sourceOf(writer, false), target.string(), writer.format, {});
            // Each step may succeed or throw a dravel::Error, and later steps still run. Any other
            // exception fails the test.
            for (const Step& step : sequence) {
                try {
                    ((*written).*step.run)();
                    // Records whether a writeAll has succeeded.
                    wroteAll = wroteAll || step.run == &dravel::Writer::writeAll;
                } catch (const dravel::Error&) {
                } catch (const std::exception& error) {
                    ADD_FAILURE() << step.name << " threw something else than a dravel::Error: " << error.what();
                }
            }
        }
        // Read after the writer's scope has ended, so its destruction has finished any commit or
        // cleanup.
        const Bytes content = readBytes(target);
        // A changed file must be whole. A path writer whose writeAll succeeded must also leave a
        // whole file.
        if (content != OLD_CONTENT || (wroteAll && !GetParam().onStream)) {
            EXPECT_EQ(writer.check(content), "");
        }
        // Exactly one entry must remain in the folder: no staging file is left behind.
        EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
    }
    fs::remove_all(folder);
}

// Both writers, each on a path and on a stream, with test names such as "TIFF_Path".
INSTANTIATE_TEST_SUITE_P(Table, WriterSteps,
                         ::testing::Values(StepsCase{0, false}, StepsCase{0, true}, StepsCase{1, false}, StepsCase{1, true}),
                         [](const auto& info) {
                             return writerKinds()[info.param.writer].name + (info.param.onStream ? "_Stream" : "_Path");
                         });

std::vector<Case> allCases()
{
    // 2 writers × 25 destinations × 4 scenarios make 200 cases.
    std::vector<Case> cases;
    for (std::size_t w = 0; w < writerKinds().size(); ++w)
        for (std::size_t d = 0; d < destinations().size(); ++d)
            for (Scenario scenario : {Scenario::COMPLETE, Scenario::FAILING_SOURCE, Scenario::DROPPED,
                                      Scenario::FINISHED_WITHOUT_DATA})
                cases.push_back({w, d, scenario});
    return cases;
}

// Test names join writer, destination and scenario, such as TIFF_Fifo_Complete.
INSTANTIATE_TEST_SUITE_P(Table, WriterDestination, ::testing::ValuesIn(allCases()), [](const auto& info) {
    return writerKinds()[info.param.writer].name + "_" + destinations()[info.param.destination].name + "_" +
           scenarioName(info.param.scenario);
});

} // namespace
