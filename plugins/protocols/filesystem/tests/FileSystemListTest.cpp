// Tests of FileSystemPlugin::list: literal prefixes, the root, long and relative paths, other hosts.
#include "FileSystemFixture.h"

#include <dravel/Error.h>
#include <sorvex/OptionMap.h>

#include <unistd.h>

#include <functional>
#include <vector>

namespace fs = std::filesystem;

using StringSet = sorvex::Plugin::StringSet;

namespace {

// One list call: the prefix is appended to the test folder's path, and each expected name is
// written as it appears in the URI.
struct ListCase {
    std::string host;
    std::string prefix; // relative to the test folder
    std::vector<std::string> expected; // paths relative to the test folder
};

} // namespace

TEST_F(FileSystemPluginTest, ListsEntriesStartingWithThePrefixLiterally)
{
    // The names hold regex and glob characters, a space, a backslash and URI delimiters, so any
    // prefix handled as a pattern would list the wrong entries.
    for (const char* name : {"img_01.tif", "img_02.tif", "other.tif", "x 1.tif", "x5", "a.b1", "aXb1", "a(1", "star*name",
                             "back\\slash", "aaaaaaaaaaaaaaaaaaaaaa", "q?#%"}) {
        makeFile(name);
    }
    fs::create_directory(dir() / "img_sub");
    // A dangling link is still a directory entry, so it is listed even though its target does not
    // exist.
    fs::create_symlink(dir() / "gone", dir() / "dangling");

    // The encoded forms that fromPath writes: a space becomes %20, a backslash %5C, and "?#%"
    // becomes %3F%23%25.
    const std::string all[] = {"img_01.tif", "img_02.tif", "other.tif", "x%201.tif", "x5", "a.b1", "aXb1", "a(1",
                               "star*name", "back%5Cslash", "aaaaaaaaaaaaaaaaaaaaaa", "q%3F%23%25", "img_sub", "dangling"};
    // "/a*a*...a*b" backtracks heavily when run as a regex; compared literally, it matches nothing
    // at once.
    std::string redosPrefix = "/";
    for (int i = 0; i < 16; ++i) redosPrefix += "a*";
    redosPrefix += "b";

    // "/missing/img_" has no folder, and in "/other.tif/x" the folder part is a file; both give an
    // empty set.
    const std::vector<ListCase> cases = {
        {"", "/img_", {"img_01.tif", "img_02.tif", "img_sub"}},
        {"", "/", {std::begin(all), std::end(all)}},
        {"", "/a.b", {"a.b1"}},
        {"", "/a(", {"a(1"}},
        {"", "/x\\d", {}},
        {"", "/star*", {"star*name"}},
        {"", "/back\\", {"back%5Cslash"}},
        {"", "/q?", {"q%3F%23%25"}},
        {"", "/dang", {"dangling"}},
        {"", "/missing/img_", {}},
        {"", "/other.tif/x", {}},
        {"", redosPrefix, {}},
    };
    const std::string base = dir().string();
    for (const ListCase& c : cases) {
        StringSet expected;
        // This relies on the test folder's path needing no percent-encoding.
        for (const std::string& entry : c.expected) expected.insert("file://" + base + "/" + entry);
        EXPECT_EQ(plugin().list(c.host, base + c.prefix, sorvex::OptionMap()), expected) << c.prefix;
    }

    // The host is matched in any case, but the URI keeps the host as it was given.
    EXPECT_EQ(plugin().list("LocalHost", base + "/x ", sorvex::OptionMap()), StringSet{"file://LocalHost" + base + "/x%201.tif"});
    // No folder part, or a text that would be a broken pattern: nothing, and no error.
    for (const char* prefix : {"img_", "*", "\\", ""}) {
        // These prefixes have no folder part, so the folder to list is empty; it does not exist,
        // and the result is empty.
        EXPECT_EQ(plugin().list("", prefix, sorvex::OptionMap()), StringSet{}) << prefix;
    }
}

TEST_F(FileSystemPluginTest, RootPrefixListsTheRootFolder)
{
    // This is the first part of the absolute test folder, such as "/tmp" for
    // "/tmp/fsplugin-ab12cd".
    const std::string topFolder = "/" + (*fs::absolute(dir()).relative_path().begin()).string();
    const StringSet listed = plugin().list("", "/", sorvex::OptionMap());
    EXPECT_EQ(listed.count("file://" + topFolder), 1u) << topFolder;
}

TEST_F(FileSystemPluginTest, ListsLongEntryPaths)
{
    fs::path deep = dir();
    // Five folder levels of 250 characters each give a URI well over 1024 bytes.
    for (int level = 0; level < 5; ++level) deep /= std::string(250, char('a' + level));
    fs::create_directories(deep);
    std::ofstream(deep / "last.tif") << "x";
    std::ofstream(dir() / "short.tif") << "x";

    // With a trailing "/", the folder to list is deep itself, and the prefix matches every entry
    // in it; short.tif lies outside it.
    const StringSet listed = plugin().list("", deep.string() + "/", sorvex::OptionMap());
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_GT(listed.begin()->size(), 1024u);
    EXPECT_EQ(*listed.begin(), "file://" + deep.string() + "/last.tif");
}

TEST_F(FileSystemPluginTest, RelativePrefixListsAbsoluteUrisOfTheListedFiles)
{
    fs::create_directory(dir() / "data");
    makeFile("data/img_01.tif");
    makeFile("data/other.tif");

    const fs::path previous = fs::current_path();
    // A relative prefix is read against the working folder, which is restored afterwards for the
    // tests that follow.
    fs::current_path(dir());
    const StringSet listed = plugin().list("", "data/img_", sorvex::OptionMap());
    fs::current_path(previous);

    EXPECT_EQ(listed, StringSet{"file://" + dir().string() + "/data/img_01.tif"});
    // The listed URI opens the file that was listed.
    EXPECT_TRUE(plugin().exists(*listed.begin()));

    // Lexically normal: no "/./" or "sub/../" left in the URIs.
    fs::create_directory(dir() / "data" / "sub");
    fs::current_path(dir() / "data");
    // Each prefix lists "<folder>/img_01.tif" with those dot segments, which the absolute,
    // lexically normal path then removes.
    for (const char* prefix : {"./img_", "sub/../img_", "./sub/.././img_", "../data/img_"}) {
        EXPECT_EQ(plugin().list("", prefix, sorvex::OptionMap()), listed) << prefix;
    }
    fs::current_path(previous);
}

TEST_F(FileSystemPluginTest, ListRefusesAnotherHostLikeOpening)
{
    makeFile("x.tif");
    const std::string uri = "file://nas" + dir().string() + "/x";
    std::string listMessage;
    try {
        plugin().list("nas", dir().string() + "/x", sorvex::OptionMap());
    } catch (const dravel::InvalidArgument& error) {
        listMessage = error.what();
    }
    EXPECT_EQ(listMessage, "URI does not name a local file: " + uri);
    // For this URI, exists must throw the same error rather than return false.
    for (const auto& refused : std::vector<std::function<void()>>{[&] { plugin().exists(uri); },
                                                                  [&] { plugin().openReader(uri, sorvex::OptionMap()); }}) {
        try {
            refused();
            ADD_FAILURE() << "accepted";
        } catch (const dravel::InvalidArgument& error) {
            EXPECT_EQ(std::string(error.what()), listMessage);
        }
    }
}
