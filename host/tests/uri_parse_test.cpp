// Tests of Uri parsing and redaction, and of "file" URIs read and written through the factories.
#include <dravel/Error.h>
#include <dravel/Factories.h>
#include <dravel/Uri.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

using namespace dravel;

TEST(Uri, SplitsItsParts)
{
    Uri uri("HTTPS://jane%2Ddoe:p%40ss@Example.org:8443/a%20b/c.tif?x=1&y=2");
    EXPECT_EQ(uri.scheme(), "https");
    EXPECT_EQ(uri.userInfo(), "jane%2Ddoe:p%40ss");
    EXPECT_EQ(uri.host(), "Example.org");
    EXPECT_TRUE(uri.hasPort());
    EXPECT_EQ(uri.port(), 8443);
    EXPECT_EQ(uri.path(), "/a b/c.tif");
    EXPECT_EQ(uri.encodedPath(), "/a%20b/c.tif");
    EXPECT_EQ(uri.query(), "x=1&y=2");
    EXPECT_TRUE(uri.hasAuthority());

    Uri file("file:///tmp/x.tif");
    EXPECT_EQ(file.scheme(), "file");
    EXPECT_EQ(file.host(), "");
    EXPECT_FALSE(file.hasPort());
    EXPECT_EQ(file.path(), "/tmp/x.tif");
}

TEST(Uri, RedactsUserInfoAndRefusesNonUris)
{
    EXPECT_EQ(Uri("http://user:secret@127.0.0.1:8080/a.tif").redacted(), "http://127.0.0.1:8080/a.tif");
    EXPECT_EQ(Uri("http://host/a@b.tif").redacted(), "http://host/a@b.tif");
    EXPECT_EQ(Uri("http://host/a.tif").redacted(), "http://host/a.tif");

    for (const char* text : {"", "no scheme", "http://host:99999/x", "http://user:secret@ho st/x"}) {
        try {
            Uri uri(text);
            ADD_FAILURE() << "accepted '" << text << "'";
        } catch (const InvalidArgument& error) {
            EXPECT_EQ(std::string(error.what()).find("secret"), std::string::npos) << error.what();
        }
    }
}

TEST(UriFactories, FileSchemeReadsAndWritesLocalFiles)
{
    const auto folder = std::filesystem::temp_directory_path() / ("uri_file_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const auto path = folder / "data.bin";

    auto out = StreamAccessFactory::openURIWrite(Uri("file://" + path.string()));
    EXPECT_EQ(out->write(5, "hello"), 5u);
    out->close();

    auto in = RandomAccessFactory::openURIRead(Uri("file://localhost" + path.string()));
    ASSERT_EQ(in->size(), 5u);
    char text[3] = {};
    EXPECT_EQ(in->readAt(1, 3, text), 3u);
    EXPECT_EQ(std::string(text, 3), "ell");

    EXPECT_THROW(RandomAccessFactory::openURIRead(Uri("file://elsewhere" + path.string())), Error);
    EXPECT_THROW(RandomAccessFactory::openURIRead(Uri("file://" + (folder / "missing.bin").string())), Error);
    EXPECT_THROW(RandomAccessFactory::openURIRead(Uri("ftp://host/data.bin")), Error);
    EXPECT_THROW(StreamAccessFactory::openURIWrite(Uri("mailto:someone@example.org")), Error);
    std::filesystem::remove_all(folder);
}
