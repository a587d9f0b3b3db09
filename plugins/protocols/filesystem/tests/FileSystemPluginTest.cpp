// Tests of FileSystemPlugin: identity, existence, URI path decoding, dot segments, reads, writes, refusals.
#include "FileSystemFixture.h"

#include <dravel/Error.h>
#include <dravel/Stream.h>
#include <sorvex/Errors.h>
#include <sorvex/OptionMap.h>

#include <functional>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string readAll(dravel::RandomAccess& storage)
{
    std::string bytes(storage.size(), '\0');
    EXPECT_EQ(storage.readAt(0, bytes.size(), bytes.data()), bytes.size());
    return bytes;
}

template <typename Call>
std::string invalidArgumentMessage(Call call)
{
    try {
        call();
    } catch (const dravel::InvalidArgument& error) {
        return error.what();
    }
    ADD_FAILURE() << "no dravel::InvalidArgument";
    return {};
}

// Makes `folder` the working folder for the scope.
class WorkingFolder {
public:
    explicit WorkingFolder(const fs::path& folder) : m_previous(fs::current_path()) { fs::current_path(folder); }
    ~WorkingFolder() { fs::current_path(m_previous); }

private:
    fs::path m_previous;
};

} // namespace

TEST_F(FileSystemPluginTest, AnswersItsIdentity)
{
    ASSERT_NE(s_library->protocol(), nullptr);
    EXPECT_EQ(s_library->extractor(), nullptr);
    EXPECT_EQ(s_library->writer(), nullptr);
    EXPECT_EQ(plugin().api(), 2u);
    EXPECT_EQ(plugin().name(), "filesystem_plugin");
    EXPECT_EQ(plugin().version(), sorvex::PluginVersion(1, 0, 0));
    EXPECT_EQ(plugin().supportedSchemes(), sorvex::Plugin::StringSet{"file"});
    EXPECT_NO_THROW(plugin().initLog(dravel::LogLevel::LOG_TRACE));
}

TEST_F(FileSystemPluginTest, ExistsTakesPlainPathsAndFileUris)
{
    const std::string file = makeFile("a b.tif");
    fs::create_symlink(dir() / "a b.tif", dir() / "link");
    fs::create_symlink(dir() / "gone", dir() / "dangling");
    const std::string base = dir().string();

    const std::vector<std::pair<std::string, bool>> cases = {
        {"/", true},
        {base, true},
        {file, true},                              // a plain path is not percent-decoded
        {base + "/a%20b.tif", false},
        {"file://" + base + "/a%20b.tif", true},
        {"file://localhost" + base + "/a%20b.tif", true},
        {"FILE://LOCALHOST" + base + "/a%20b.tif", true},
        {"file:" + base + "/a%20b.tif", true},
        {"file:///tmp", true},
        {base + "/missing", false},
        {"file://" + base + "/missing", false},
        {base + "/link", true},
        {base + "/dangling", false},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(plugin().exists(text), expected) << text;
    }
}

TEST_F(FileSystemPluginTest, OpenReaderDecodesTheUriPath)
{
    const std::string content("bytes\0of a b", 12);
    const std::string file = makeFile("a b.tif", content);
    const std::string base = dir().string();
    for (const std::string& uri : {"file://" + base + "/a%20b.tif", "file://localhost" + base + "/a%20b.tif",
                                   "file:" + base + "/a%20b.tif", "File:" + base + "/a%20b.tif"}) {
        const auto storage = plugin().openReader(uri, sorvex::OptionMap());
        ASSERT_NE(storage, nullptr) << uri;
        EXPECT_EQ(readAll(*storage), content) << uri;
    }
}

TEST_F(FileSystemPluginTest, OpenRefusesUrisWithoutALocalPath)
{
    const std::string base = dir().string();
    makeFile("x.tif");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "Path is empty"},
        {"file:", "URI does not contain a valid path: file:"},
        {"file://host", "URI does not contain a valid path: file://host"},
        {"file://server" + base + "/x.tif", "URI does not name a local file: file://server" + base + "/x.tif"},
        {"file://localhost:8080" + base + "/x.tif", "URI does not name a local file: file://localhost:8080" + base + "/x.tif"},
        {"file://joe:secret@localhost" + base + "/x.tif", "URI does not name a local file: file://localhost" + base + "/x.tif"},
        {"file://" + base + "/x.tif%00.png", "URI path contains a NUL character: file://" + base + "/x.tif%00.png"},
        {"file://" + base + "/sub/..%2Fx.tif", "URI path segment contains an encoded slash: file://" + base + "/sub/..%2Fx.tif"},
        {"file:.", "URI does not contain a valid path: file:."},
        {"file:sub/..", "URI does not contain a valid path: file:sub/.."},
        {base + std::string("/x.tif\0.png", 10), "Path contains a NUL character"},
        // Text of the "file" scheme that is no URI.
        {"file://" + base + "/x.tif b", "URI is not valid: file://" + base + "/x.tif b"},
        {"file://" + base + "/x%zz.tif", "URI is not valid: file://" + base + "/x%zz.tif"},
        {"FILE:x\xC3\xBC b.tif", "URI is not valid: FILE:x%C3%BC b.tif"},
        {"file://joe:secret@localhost" + base + "/x b.tif", "URI is not valid: file://localhost" + base + "/x b.tif"},
    };
    for (const auto& [uri, message] : cases) {
        EXPECT_EQ(invalidArgumentMessage([&] { plugin().openReader(uri, sorvex::OptionMap()); }), message) << uri;
        EXPECT_EQ(invalidArgumentMessage([&] { plugin().openWriter(uri, sorvex::OptionMap()); }), message) << uri;
    }
    EXPECT_THROW(plugin().exists("file://server" + base + "/x.tif"), dravel::InvalidArgument);
    EXPECT_THROW(plugin().exists(base + std::string("/x.tif\0.png", 10)), dravel::InvalidArgument);
    EXPECT_FALSE(fs::exists(dir() / "x.tif.png"));
}

TEST_F(FileSystemPluginTest, FileUrisNameTheirPathWithoutDotSegments)
{
    // data/lnk leads to data/deep: going up from it is data/ for the URI, data/deep/.. for the
    // operating system.
    fs::create_directories(dir() / "data" / "deep" / "up");
    makeFile("data/secret.bin", "named");
    makeFile("data/deep/secret.bin", "behind the link");
    fs::create_directory_symlink(dir() / "data" / "deep" / "up", dir() / "data" / "lnk");
    makeFile("data/deep/up/x", "x");
    const std::string base = dir().string();

    for (const std::string& uri : {"file://" + base + "/data/lnk/%2e%2e/secret.bin", "file://" + base + "/data/lnk/../secret.bin",
                                   "file://" + base + "/data/lnk/%2E./secret.bin", "FILE://" + base + "/data/./lnk/x/../../secret.bin",
                                   "file://" + base + "/data/lnk/%2e%2e/%2e/secret.bin"}) {
        EXPECT_EQ(readAll(*plugin().openReader(uri, sorvex::OptionMap())), "named") << uri;
        EXPECT_TRUE(plugin().exists(uri)) << uri;
    }
    const auto written = plugin().openWriter("file://" + base + "/data/lnk/%2e%2e/new.bin", sorvex::OptionMap());
    written->write(3, "new");
    written->close();
    EXPECT_EQ(readFile(base + "/data/new.bin"), "new");
    EXPECT_FALSE(fs::exists(dir() / "data" / "deep" / "new.bin"));

    // A path without a scheme is the operating system's to resolve.
    EXPECT_EQ(readAll(*plugin().openReader(base + "/data/lnk/../secret.bin", sorvex::OptionMap())), "behind the link");
    EXPECT_TRUE(plugin().exists(base + "/data/lnk/../secret.bin"));
}

TEST_F(FileSystemPluginTest, FileUrisStayInsideTheirFolder)
{
    makeFile("secret.txt", "outside");
    fs::create_directory(dir() / "sandbox");
    makeFile("sandbox/secret.txt", "inside");
    const std::string folder = "file://" + dir().string() + "/sandbox/";

    // An empty segment absorbs the "..", as URI rules say; an encoded slash is no separator.
    EXPECT_EQ(readAll(*plugin().openReader(folder + "//../secret.txt", sorvex::OptionMap())), "inside");
    EXPECT_THROW(plugin().openReader(folder + "..%2Fsecret.txt", sorvex::OptionMap()), dravel::InvalidArgument);

    const fs::path findings = fs::path(SORVEX_CORPUS_DIR) / "fuzz-findings";
    if (!fs::is_directory(findings)) {
        GTEST_SKIP() << "no fuzz findings at " << findings << ": corpus regression inputs not run";
    }
    int inputs = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(findings)) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with("file-uri-")) continue;
        ++inputs;
        const std::string uri = folder + readFile(entry.path().string());
        for (const auto& open : std::vector<std::function<std::string()>>{
                 [&] { return readAll(*plugin().openReader(uri, sorvex::OptionMap())); },
                 [&] { return plugin().exists(uri) ? std::string("exists") : std::string("missing"); }}) {
            try {
                EXPECT_NE(open(), "outside") << name;
            } catch (const dravel::InvalidArgument&) {
            }
        }
        try {
            plugin().openWriter(uri, sorvex::OptionMap())->close();
        } catch (const dravel::InvalidArgument&) {
        }
        EXPECT_EQ(readFile((dir() / "secret.txt").string()), "outside") << name;
    }
    EXPECT_GT(inputs, 0);
}

TEST_F(FileSystemPluginTest, TextWithoutTheFileSchemeIsAPathTakenAsItIs)
{
    // A name and the decoy it would be read as, were it a URI reference (none for the names
    // that look like another scheme's URIs).
    const std::vector<std::pair<std::string, std::string>> named = {
        {"a#1.tif", "a"}, {"100%41.tif", "100A.tif"}, {"q?x", "q"}, {"a b.tif", "a%20b.tif"}, {"..%2fx.tif", "x.tif"},
        {"img:001.tif", ""}, {"c:\\x.tif", ""}, {"http:x", ""},
    };
    for (const auto& [name, decoy] : named) {
        if (!decoy.empty()) makeFile(decoy, "decoy");
    }
    const WorkingFolder workingFolder(dir());
    for (const auto& [name, decoy] : named) {
        for (const std::string& text : {(dir() / name).string(), name}) {
            makeFile(name, "named");
            EXPECT_TRUE(plugin().exists(text)) << text;
            EXPECT_EQ(readAll(*plugin().openReader(text, sorvex::OptionMap())), "named") << text;
            const auto written = plugin().openWriter(text, sorvex::OptionMap());
            written->write(7, "written");
            written->close();
            EXPECT_EQ(readFile((dir() / name).string()), "written") << text;
            if (!decoy.empty()) {
                EXPECT_EQ(readFile((dir() / decoy).string()), "decoy") << text;
            }
        }
    }
}

TEST_F(FileSystemPluginTest, RootlessFileUrisStayUnderTheWorkingFolder)
{
    // work/ is the working folder; above it lies uri/x.tif.
    fs::create_directories(dir() / "work" / "sub");
    fs::create_directories(dir() / "uri");
    makeFile("work/x.tif", "here");
    makeFile("uri/x.tif", "above");
    const WorkingFolder workingFolder(dir() / "work");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"file:x.tif", "here"},
        {"file:sub/../x.tif", "here"},
        {"FILE:./sub/./%2E%2E/x.tif", "here"},
        {"file:sub/..//x.tif", "here"},
        {"file:../uri/x.tif", "above"},
        {"file:.%2e/uri/x.tif", "above"},
        {"file:sub/../../uri/./x.tif", "above"},
        {"file:sub/../../work/sub/../../uri/x.tif", "above"},
    };
    for (const auto& [uri, content] : cases) {
        EXPECT_TRUE(plugin().exists(uri)) << uri;
        EXPECT_EQ(readAll(*plugin().openReader(uri, sorvex::OptionMap())), content) << uri;
    }
    // Not "/<name>": the file goes under the working folder.
    const std::string name = "fsplugin-rootless-" + dir().filename().string() + ".bin";
    const auto written = plugin().openWriter("file:sub/../" + name, sorvex::OptionMap());
    written->write(3, "new");
    written->close();
    EXPECT_EQ(readFile((dir() / "work" / name).string()), "new");
    EXPECT_FALSE(fs::exists(fs::path("/") / name));
}

TEST_F(FileSystemPluginTest, ExistsReadsOnlyFileUrisAsUris)
{
    // Text of the "file" scheme that is no URI names no file, not even one of that name in the
    // working folder.
    for (const char* name : {"img:001.tif", "c:\\x.tif", "file:a b.tif", "file:x%zz.tif", "FILE:a\xf2 b.tif", "http:x"}) makeFile(name);
    const fs::path previous = fs::current_path();
    fs::current_path(dir());
    const std::vector<std::pair<std::string, bool>> cases = {
        {"img:001.tif", true}, {"c:\\x.tif", true}, {"http:x", true},
        {"file:a b.tif", false}, {"file:x%zz.tif", false}, {"FILE:a\xf2 b.tif", false},
        {"img:002.tif", false}, {"c:\\y.tif", false}, {"file:a c.tif", false},
    };
    for (const auto& [text, expected] : cases) {
        bool found = !expected;
        EXPECT_NO_THROW(found = plugin().exists(text)) << text;
        EXPECT_EQ(found, expected) << text;
    }
    fs::current_path(previous);
}

TEST_F(FileSystemPluginTest, NonAsciiBytesNameTheFileOfThoseBytes)
{
    // "\xC3\xBC" is UTF-8 for u-umlaut; "\xF2" alone is no UTF-8.
    makeFile("\xC3\xBC.tif", "utf-8 name");
    makeFile("pe\xF2%2F.txt", "raw byte name");
    const std::string folder = "file://" + dir().string();
    const std::vector<std::pair<std::string, std::string>> cases = {
        {folder + "/\xC3\xBC.tif", "utf-8 name"},
        {folder + "/%C3%BC.tif", "utf-8 name"},
        {dir().string() + "/\xC3\xBC.tif", "utf-8 name"},
        {folder + "/d\xC3\xBC/../\xC3\xBC.tif", "utf-8 name"},
        {"file://localhost" + dir().string() + "/\xC3\xBC.tif?\xC3\xBC#\xC3\xBC", "utf-8 name"},
        {folder + "/pe\xF2%252F.txt", "raw byte name"},
        {folder + "/pe%F2%252F.txt", "raw byte name"},
    };
    for (const auto& [uri, content] : cases) {
        EXPECT_TRUE(plugin().exists(uri)) << uri;
        EXPECT_EQ(readAll(*plugin().openReader(uri, sorvex::OptionMap())), content) << uri;
    }
    EXPECT_FALSE(plugin().exists(folder + "/pe\xF2.txt"));
    EXPECT_FALSE(plugin().exists(folder + "/\xC3\xA9.tif"));

    const auto written = plugin().openWriter(folder + "/n\xC3\xA9w.txt", sorvex::OptionMap());
    written->write(3, "new");
    written->close();
    EXPECT_EQ(readFile((dir() / "n\xC3\xA9w.txt").string()), "new");

    // The same refusals as for ASCII text.
    const std::vector<std::pair<std::string, std::string>> refused = {
        {folder + "/\xC3\xBC/..%2Fx.tif", "URI path segment contains an encoded slash: " + folder + "/%C3%BC/..%2Fx.tif"},
        {folder + "/\xC3\xBC%00.tif", "URI path contains a NUL character: " + folder + "/%C3%BC%00.tif"},
        {"file://h\xC3\xB4st" + dir().string() + "/x", "URI does not name a local file: file://h%C3%B4st" + dir().string() + "/x"},
    };
    for (const auto& [uri, message] : refused) {
        EXPECT_EQ(invalidArgumentMessage([&] { plugin().openReader(uri, sorvex::OptionMap()); }), message) << uri;
        EXPECT_EQ(invalidArgumentMessage([&] { plugin().openWriter(uri, sorvex::OptionMap()); }), message) << uri;
        EXPECT_EQ(invalidArgumentMessage([&] { plugin().exists(uri); }), message) << uri;
    }
}

TEST_F(FileSystemPluginTest, OpenPassesHostErrorsOn)
{
    EXPECT_THROW(plugin().openReader("file://" + dir().string() + "/missing.tif", sorvex::OptionMap()), dravel::Error);
    EXPECT_THROW(plugin().openWriter("file://" + dir().string() + "/no/such/folder.tif", sorvex::OptionMap()), dravel::Error);
}

TEST_F(FileSystemPluginTest, OpenWriterReplacesTheWholeFile)
{
    const std::string file = makeFile("out put.bin", std::string(1000, 'o'));
    {
        const auto stream = plugin().openWriter("file://" + dir().string() + "/out%20put.bin", sorvex::OptionMap());
        ASSERT_NE(stream, nullptr);
        EXPECT_TRUE(stream->support(dravel::StreamAccessCapability::READ_WRITE));
        EXPECT_TRUE(stream->support(dravel::StreamAccessCapability::SEEK));
        EXPECT_EQ(stream->write(5, "short"), 5u);
        stream->close();
    }
    EXPECT_EQ(readFile(file), "short");

    const auto created = plugin().openWriter(dir().string() + "/new.bin", sorvex::OptionMap());
    created->write(3, "new");
    created->close();
    EXPECT_EQ(readFile((dir() / "new.bin").string()), "new");
}

TEST_F(FileSystemPluginTest, AddCredentialsIsRefused)
{
    for (const char* text : {"", "nas"}) {
        try {
            plugin().addCredentials(text, text, text);
            ADD_FAILURE() << "no error";
        } catch (const sorvex::UnsupportedOperation& error) {
            EXPECT_STREQ(error.what(), "Adding credentials is not supported for FileSystem protocol");
        }
    }
}
