// Tests of the sorvex command: failure messages and exit status, usage, info and convert on a sample.
#include <gtest/gtest.h>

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
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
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

    CommandRun run(std::vector<std::string> arguments) const { return runProgram(m_command, std::move(arguments)); }

    CommandRun runProgram(const std::string& program, std::vector<std::string> arguments) const
    {
        arguments.insert(arguments.begin(), program);
        std::vector<char*> argv;
        for (auto& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        const auto outPath = m_folder / "stdout.txt", errPath = m_folder / "stderr.txt";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        CommandRun result;
        pid_t pid = -1;
        const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) return result;
        int status = 0;
        ::waitpid(pid, &status, 0);
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        result.out = slurp(outPath);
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
            EXPECT_NE(result.out.find(command[0] == "info" ? "Frames: 3" : "(3 frames, format"), std::string::npos) << result.out;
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
    EXPECT_NE(convert.out.find("(3 frames, format"), std::string::npos) << convert.out;
    EXPECT_EQ(convert.out.find("frame 1/3"), std::string::npos) << "progress lines only on a terminal";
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

    // On a terminal (script gives the command one) each frame is reported.
    if (fs::exists("/usr/bin/script")) {
        const CommandRun onTerminal =
            runProgram("/usr/bin/script", {"-qec", m_command + " convert " + sample + " " + file("again.tif"), "/dev/null"});
        EXPECT_EQ(onTerminal.status, 0) << onTerminal.out;
        for (const char* line : {"frame 1/3", "frame 2/3", "frame 3/3"})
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
        EXPECT_NE(result.out.find("Wrote " + uri), std::string::npos) << result.out;
        EXPECT_EQ(slurp(self), slurp(file("reference.tif"))) << uri;
    }
#else
    GTEST_SKIP() << "make_sample is not part of this build";
#endif
}
