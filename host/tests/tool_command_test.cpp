// Tests of the sorvex command: failure messages and exit status, usage, info and convert on a sample.
#include <gtest/gtest.h>

#include <tiffio.h>
#include <webp/decode.h>

#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct CommandRun {
    int status = -1;
    std::string out;
    std::string err;
};

std::string slurp(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Where the child's standard output goes: a regular file opened at offset 0, the same file opened
// for appending to what it holds (`>>`), or a pipe.
enum class StandardOutput { File, AppendedFile, Pipe };

// A single-frame RGB image of a few colours, written with libtiff; its pixels, row by row.
std::vector<uint8_t> writeRgbTiff(const fs::path& path)
{
    constexpr uint32_t width = 24, height = 10;
    std::vector<uint8_t> pixels(width * height * 3);
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 7 % 251);
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    if (!tiff) return {};
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, height);
    for (uint32_t row = 0; row < height; ++row) TIFFWriteScanline(tiff, pixels.data() + row * width * 3, row, 0);
    TIFFClose(tiff);
    return pixels;
}

// The RGB pixels of a TIFF file's first directory, read with libtiff; empty when it is no TIFF.
std::vector<uint8_t> tiffPixels(const fs::path& path)
{
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    if (!tiff) return {};
    uint32_t height = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    const auto rowBytes = static_cast<std::size_t>(TIFFScanlineSize64(tiff));
    std::vector<uint8_t> pixels(rowBytes * height);
    for (uint32_t row = 0; row < height && !pixels.empty(); ++row)
        if (TIFFReadScanline(tiff, pixels.data() + row * rowBytes, row, 0) < 0) pixels.clear();
    TIFFClose(tiff);
    return pixels;
}

// The RGB pixels of a WebP file's bytes, read with libwebp; empty when the bytes are not one
// WebP file exactly (anything after its RIFF chunk included).
std::vector<uint8_t> webpPixels(const std::string& bytes)
{
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0) return {};
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    const uint32_t riffSize = data[4] | data[5] << 8 | data[6] << 16 | static_cast<uint32_t>(data[7]) << 24;
    if (bytes.size() != riffSize + 8u) return {};
    int width = 0, height = 0;
    uint8_t* decoded = WebPDecodeRGB(data, bytes.size(), &width, &height);
    if (!decoded) return {};
    std::vector<uint8_t> pixels(decoded, decoded + static_cast<std::size_t>(width) * height * 3);
    WebPFree(decoded);
    return pixels;
}

class HostCommand : public ::testing::Test {
protected:
    void SetUp() override
    {
#ifndef SORVEX_COMMAND_PATH
        GTEST_SKIP() << "the sorvex command is not part of this build";
#else
        m_command = SORVEX_COMMAND_PATH;
#endif
        m_folder = fs::temp_directory_path() / ("sorvex_command_" + std::to_string(::getpid()) + "_" +
                                                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(m_folder / "no-plugins");
        for (const char* name : {"image.tif", "image.xyz", "noextension"}) std::ofstream(m_folder / name) << "not an image";
    }
    void TearDown() override
    {
        if (!m_folder.empty()) fs::remove_all(m_folder);
    }

    CommandRun run(std::vector<std::string> arguments, StandardOutput output = StandardOutput::File) const
    {
        return runProgram(m_command, std::move(arguments), output);
    }

    // Runs in the test's folder, standard error into a file.
    CommandRun runProgram(const std::string& program, std::vector<std::string> arguments,
                          StandardOutput output = StandardOutput::File) const
    {
        arguments.insert(arguments.begin(), program);
        std::vector<char*> argv;
        for (auto& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        const auto outPath = m_folder / "stdout.txt", errPath = m_folder / "stderr.txt";
        int pipeEnds[2] = {-1, -1};
        if (output == StandardOutput::Pipe && ::pipe(pipeEnds) != 0) return {};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (output == StandardOutput::Pipe) {
            posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
            posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
            posix_spawn_file_actions_addclose(&actions, pipeEnds[1]);
        } else {
            const int flags = output == StandardOutput::File ? O_TRUNC : O_APPEND;
            posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(), O_WRONLY | O_CREAT | flags, 0644);
        }
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addchdir_np(&actions, m_folder.c_str());
        CommandRun result;
        pid_t pid = -1;
        const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (output == StandardOutput::Pipe) {
            ::close(pipeEnds[1]);
            char buffer[4096];
            for (ssize_t got; spawned == 0 && (got = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;) result.out.append(buffer, got);
            ::close(pipeEnds[0]);
        }
        if (spawned != 0) return result;
        int status = 0;
        ::waitpid(pid, &status, 0);
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (output != StandardOutput::Pipe) result.out = slurp(outPath);
        result.err = slurp(errPath);
        return result;
    }
    std::string file(const char* name) const { return (m_folder / name).string(); }
    std::string noPlugins() const { return (m_folder / "no-plugins").string(); }

    std::string m_command;
    fs::path m_folder;
};

} // namespace

TEST_F(HostCommand, ExplainsEachFailureWithANonZeroStatus)
{
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"info", file("missing.tif")}, 1, "cannot read '" + file("missing.tif") + "': no such file"},
        {{"info", file("image.xyz")}, 1, "no plug-in reads files with extension 'xyz'"},
        {{"--plugins", noPlugins(), "info", file("image.tif")}, 1, "no plug-in reads files with extension 'tif'"},
        {{"--plugins", noPlugins(), "--format", "NOPE", "info", file("image.tif")}, 1, "no plug-in reads format 'NOPE'"},
        {{"info", file("noextension")}, 1, "cannot tell the format of '" + file("noextension") + "': it has no file extension"},
        {{"--plugins", noPlugins(), "info", "http://user:secret@127.0.0.1:1/a.tif"}, 1, "no plug-in serves URI scheme 'http'"},
        {{"convert", file("image.tif"), file("out.xyz")}, 1, "no plug-in writes files with extension 'xyz'"},
        {{"convert", file("image.tif"), "file://server" + file("out.tif")}, 1, "URI does not name a local file: file://server" + file("out.tif")},
        {{"convert", file("image.tif"), file("out.tif"), "quality"}, 2, "option 'quality' is not of the form key=value"},
        {{"--plugins", file("nowhere"), "info", file("image.tif")}, 2, "plug-in folder '" + file("nowhere") + "' not found"},
        {{"info"}, 2, "info takes one input"},
        {{"--log-level", "verbose", "info", file("image.tif")}, 2, "unknown log level 'verbose' (off, error, warning, info or debug)"},
        {{"--log-level", "WARNING", "info", file("image.tif")}, 2, "unknown log level 'WARNING'"},
        {{"info", file("image.tif"), "--log-level"}, 2, "option --log-level needs a value"},
        {{"resize", file("image.tif")}, 2, "unknown command 'resize'"},
        {{}, 2, "no command given"},
    };
    for (const auto& c : cases) {
        const CommandRun result = run(c.arguments);
        SCOPED_TRACE(c.message);
        EXPECT_EQ(result.status, c.status) << result.err;
        EXPECT_NE(result.err.find("sorvex: " + c.message), std::string::npos) << result.err;
        EXPECT_EQ(result.err.find("secret"), std::string::npos) << result.err;
    }
}

TEST_F(HostCommand, PluginLogsGoToStandardErrorAtTheChosenLevel)
{
#ifdef SORVEX_MAKE_SAMPLE_PATH
    const std::string sample = file("sample.tif");
    ASSERT_EQ(runProgram(SORVEX_MAKE_SAMPLE_PATH, {sample}).status, 0);
    // Reading the sample logs at information level only ("No EXIF metadata ..." per frame).
    const std::string infoLine = "[TiffPlugin] [info] ";
    const std::vector<std::pair<std::vector<std::string>, bool>> cases = {
        {{}, false},
        {{"--log-level", "off"}, false},
        {{"--log-level", "error"}, false},
        {{"--log-level", "warning"}, false},
        {{"--log-level", "info"}, true},
        {{"--log-level", "debug"}, true},
    };
    for (const auto& [options, logged] : cases) {
        for (const std::vector<std::string>& command :
             {std::vector<std::string>{"info", sample}, std::vector<std::string>{"convert", sample, file("copy.tif")}}) {
            std::vector<std::string> arguments = options;
            arguments.insert(arguments.end(), command.begin(), command.end());
            const CommandRun result = run(arguments);
            if (result.err.find("no plug-in reads files with extension 'tif'") != std::string::npos)
                GTEST_SKIP() << "no TIFF plug-in in this build";
            SCOPED_TRACE(::testing::PrintToString(arguments));
            ASSERT_EQ(result.status, 0) << result.err;
            EXPECT_EQ(result.out.find("TiffPlugin]"), std::string::npos) << result.out;
            const std::string& report = command[0] == "info" ? result.out : result.err;
            EXPECT_NE(report.find(command[0] == "info" ? "Frames: 3" : "(3 frames, format"), std::string::npos) << report;
            EXPECT_EQ(result.err.find(infoLine) != std::string::npos, logged) << result.err;
        }
    }
#else
    GTEST_SKIP() << "make_sample is not part of this build";
#endif
}

TEST_F(HostCommand, HelpPrintsTheUsage)
{
    const CommandRun result = run({"--help"});
    EXPECT_EQ(result.status, 0);
    EXPECT_NE(result.out.find("sorvex [--plugins DIR] [--format NAME] [--log-level LEVEL] info <path-or-uri>"), std::string::npos) << result.out;
}

TEST_F(HostCommand, DescribesTheSampleAndConvertsIt)
{
#ifdef SORVEX_MAKE_SAMPLE_PATH
    const std::string sample = file("sample.tif");
    ASSERT_EQ(runProgram(SORVEX_MAKE_SAMPLE_PATH, {sample}).status, 0);
    const CommandRun info = run({"info", sample});
    if (info.err.find("no plug-in reads files with extension 'tif'") != std::string::npos)
        GTEST_SKIP() << "no TIFF plug-in in this build";
    ASSERT_EQ(info.status, 0) << info.err;
    for (const char* line : {"Frames: 3", "Frame 2", "  Shape: 300 x 200", "  Data type: VEC3_UINT8", "  Tiles: 64 x 64 (20 tiles)",
                             "  Origin: DRIVE"})
        EXPECT_NE(info.out.find(line), std::string::npos) << line << " missing in\n" << info.out;

    const std::string copy = file("copy.tif");
    const CommandRun convert = run({"convert", sample, copy, "compression=lzw"});
    if (convert.err.find("no plug-in writes files with extension 'tif'") != std::string::npos)
        GTEST_SKIP() << "no TIFF writer in this build";
    ASSERT_EQ(convert.status, 0) << convert.err;
    EXPECT_EQ(convert.out, "");
    EXPECT_NE(convert.err.find("(3 frames, format"), std::string::npos) << convert.err;
    EXPECT_EQ(convert.err.find("frame 1/3"), std::string::npos) << "progress lines only on a terminal";
    const CommandRun copied = run({"info", copy});
    ASSERT_EQ(copied.status, 0) << copied.err;
    EXPECT_NE(copied.out.find("Frames: 3"), std::string::npos) << copied.out;
    EXPECT_NE(copied.out.find("  Data type: VEC3_UINT8"), std::string::npos) << copied.out;
    EXPECT_NE(copied.out.find("  Tiles: 64 x 64 (20 tiles)"), std::string::npos) << "the source's tiling is kept\n" << copied.out;

    const std::string retiled = file("retiled.tif");
    const CommandRun retile = run({"convert", sample, retiled, "compression=lzw", "tileSize=128,128"});
    ASSERT_EQ(retile.status, 0) << retile.err;
    const CommandRun retiledInfo = run({"info", retiled});
    EXPECT_NE(retiledInfo.out.find("  Tiles: 128 x 128 (6 tiles)"), std::string::npos) << retiledInfo.out;

    // On a terminal (script gives the command one) each frame is reported, on standard error.
    if (fs::exists("/usr/bin/script")) {
        const CommandRun onTerminal = runProgram(
            "/usr/bin/script", {"-qec", m_command + " convert " + sample + " " + file("again.tif") + " >/dev/null", "/dev/null"});
        EXPECT_EQ(onTerminal.status, 0) << onTerminal.out;
        for (const char* line : {"frame 1/3", "frame 2/3", "frame 3/3", "Wrote "})
            EXPECT_NE(onTerminal.out.find(line), std::string::npos) << onTerminal.out;
    }
#else
    GTEST_SKIP() << "make_sample is not part of this build";
#endif
}

TEST_F(HostCommand, FileUriOutputsGetWhatTheirPathGets)
{
#ifdef SORVEX_MAKE_SAMPLE_PATH
    const std::string sample = file("sample.tif");
    ASSERT_EQ(runProgram(SORVEX_MAKE_SAMPLE_PATH, {sample}).status, 0);
    const CommandRun reference = run({"convert", sample, file("reference.tif")});
    if (reference.err.find("no plug-in") != std::string::npos) GTEST_SKIP() << "no TIFF plug-in in this build: " << reference.err;
    ASSERT_EQ(reference.status, 0) << reference.err;

    // Refused writes leave the target as it was: WebP takes no multi-image view, and TIFF tiles
    // are multiples of 16.
    const std::vector<std::pair<std::string, std::string>> refused = {{"kept.webp", "lossless=true"}, {"kept.tif", "tileSize=17,17"}};
    for (const auto& [name, option] : refused) {
        const std::string target = file(name.c_str());
        std::ofstream(target, std::ios::binary) << "earlier content";
        const CommandRun result = run({"convert", sample, "file://" + target, option});
        if (result.err.find("no plug-in writes") != std::string::npos) continue;
        EXPECT_EQ(result.status, 1) << name << ": " << result.err;
        EXPECT_EQ(slurp(target), "earlier content") << name;
    }

    // An input converted onto itself is read whole before it is replaced.
    const std::string self = file("self.tif");
    for (const std::string& uri : {"file://" + self, "file://localhost" + file("sub") + "/../self.tif"}) {
        fs::copy_file(sample, self, fs::copy_options::overwrite_existing);
        const CommandRun result = run({"convert", self, uri});
        ASSERT_EQ(result.status, 0) << uri << ": " << result.err;
        EXPECT_NE(result.err.find("Wrote " + uri), std::string::npos) << result.err;
        EXPECT_EQ(slurp(self), slurp(file("reference.tif"))) << uri;
    }
#else
    GTEST_SKIP() << "make_sample is not part of this build";
#endif
}

TEST_F(HostCommand, AnOutputAtStandardOutputHoldsOnlyTheImage)
{
    const std::vector<uint8_t> pixels = writeRgbTiff(m_folder / "one.tif");
    ASSERT_FALSE(pixels.empty());
    for (const char* name : {"so.tif", "so.webp"}) fs::create_symlink("/dev/stdout", m_folder / name);
    struct Case {
        const char* output;
        StandardOutput to;
        bool written; // libtiff seeks back to its header, which a pipe cannot take
    };
    const std::vector<Case> cases = {
        {"so.tif", StandardOutput::File, true},
        {"so.webp", StandardOutput::File, true},
        {"so.webp", StandardOutput::Pipe, true},
        {"so.tif", StandardOutput::Pipe, false},
    };
    for (const auto& c : cases) {
        const std::string output = file(c.output);
        SCOPED_TRACE(std::string(c.output) + (c.to == StandardOutput::Pipe ? " into a pipe" : " into a file"));
        const CommandRun result = run({"convert", file("one.tif"), output}, c.to);
        if (result.err.find("no plug-in") != std::string::npos) GTEST_SKIP() << result.err;
        for (const char* report : {"Wrote", "frame", "sorvex"}) EXPECT_EQ(result.out.find(report), std::string::npos) << report;
        if (!c.written) {
            EXPECT_NE(result.status, 0);
            continue;
        }
        ASSERT_EQ(result.status, 0) << result.err;
        const bool tiff = fs::path(output).extension() == ".tif";
        EXPECT_NE(result.err.find("Wrote " + output + " (1 frame, format " + (tiff ? "TIFF" : "WEBP")), std::string::npos)
            << result.err;
        if (tiff) {
            std::ofstream(m_folder / "decoded.tif", std::ios::binary) << result.out;
            EXPECT_EQ(tiffPixels(m_folder / "decoded.tif"), pixels);
        } else {
            EXPECT_EQ(webpPixels(result.out), pixels);
        }
    }
}

TEST_F(HostCommand, AnOutputAtStandardOutputOpenedForAppendingKeepsWhatItHeld)
{
    ASSERT_FALSE(writeRgbTiff(m_folder / "one.tif").empty());
    const std::string earlier = "an earlier log line\n";
    for (const char* name : {"so.tif", "so.webp"}) {
        SCOPED_TRACE(name);
        fs::create_symlink("/dev/stdout", m_folder / name);
        std::ofstream(m_folder / "stdout.txt", std::ios::binary) << earlier;
        const CommandRun result = run({"convert", file("one.tif"), file(name)}, StandardOutput::AppendedFile);
        if (result.err.find("no plug-in") != std::string::npos) GTEST_SKIP() << result.err;
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.err.find("it is open for appending"), std::string::npos) << result.err;
        EXPECT_EQ(result.out, earlier);
    }
}

TEST_F(HostCommand, FileTextIsAUriOnBothSides)
{
    ASSERT_FALSE(writeRgbTiff(m_folder / "one.tif").empty());
    for (const char* reference : {"reference.tif", "reference.webp"}) {
        const CommandRun result = run({"convert", "one.tif", reference});
        if (result.err.find("no plug-in") != std::string::npos) GTEST_SKIP() << result.err;
        ASSERT_EQ(result.status, 0) << result.err;
    }
    struct Case {
        std::vector<std::string> arguments;
        std::string written; // in the test's folder
        const char* reference;
    };
    const std::vector<Case> cases = {
        {{"convert", "one.tif", "file:out2.tif"}, "out2.tif", "reference.tif"},
        {{"convert", "one.tif", "file:" + file("absolute.tif")}, "absolute.tif", "reference.tif"},
        {{"convert", "one.tif", "FILE://" + file("upper.webp")}, "upper.webp", "reference.webp"},
        {{"convert", "one.tif", "file://" + file("\xC3\xBC\xC3\x9F.tif")}, "\xC3\xBC\xC3\x9F.tif", "reference.tif"},
        {{"convert", "file:one.tif", "from-uri.tif"}, "from-uri.tif", "reference.tif"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        const CommandRun result = run(c.arguments);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_NE(result.err.find("Wrote " + c.arguments[2] + " ("), std::string::npos) << result.err;
        EXPECT_TRUE(fs::is_regular_file(m_folder / c.written));
        EXPECT_EQ(slurp(m_folder / c.written), slurp(m_folder / c.reference));
    }
    for (const auto& entry : fs::directory_iterator(m_folder)) {
        const std::string name = entry.path().filename().string();
        EXPECT_FALSE(name.starts_with("file:") || name.starts_with("FILE:")) << name;
    }

    const CommandRun info = run({"info", "file:one.tif"});
    ASSERT_EQ(info.status, 0) << info.err;
    for (const char* line : {"Input: file:one.tif\n", "Frames: 1\n", "  Shape: 24 x 10\n", "  Data type: VEC3_UINT8\n"})
        EXPECT_NE(info.out.find(line), std::string::npos) << line << " missing in\n" << info.out;
}
