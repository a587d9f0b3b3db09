// Tests of HttpPlugin: identity, refusals, reads, uploads, host errors, credentials kept out of messages.
#include "HttpFixture.h"

#include <dravel/Error.h>
#include <dravel/Stream.h>
#include <sorvex/Errors.h>
#include <sorvex/OptionMap.h>

#include <functional>
#include <vector>

namespace {

// Bytes whose every offset is distinct enough that a misplaced range shows.
std::string patternedBytes(std::size_t count)
{
    std::string bytes(count, '\0');
    for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    return bytes;
}

std::string readAt(dravel::RandomAccess& storage, uint64_t offset, uint64_t count)
{
    std::string bytes(count, '\0');
    bytes.resize(storage.readAt(offset, count, bytes.data()));
    return bytes;
}

// The message of the dravel::Error (or kin) that `call` throws.
template <typename ErrorType = dravel::Error>
std::string errorMessage(const std::function<void()>& call)
{
    try {
        call();
    } catch (const ErrorType& error) {
        return error.what();
    }
    ADD_FAILURE() << "no error of the expected class";
    return {};
}

} // namespace

TEST_F(HttpPluginTest, AnswersItsIdentity)
{
    EXPECT_EQ(plugin().api(), 2u);
    EXPECT_EQ(plugin().name(), "http_plugin");
    EXPECT_EQ(plugin().version(), sorvex::PluginVersion(1, 0, 0));
    EXPECT_EQ(plugin().supportedSchemes(), (sorvex::Plugin::StringSet{"http", "https"}));
    EXPECT_NO_THROW(plugin().initLog(dravel::LogLevel::LOG_OFF));
}

TEST_F(HttpPluginTest, RefusesExistsListAndCredentialsWhateverTheArguments)
{
    const std::string url = server().url("/a.bin");
    const std::vector<std::pair<std::function<void()>, std::string>> cases = {
        {[&] { plugin().exists(""); }, "Existence check is not supported for HTTP protocol"},
        {[&] { plugin().exists(url); }, "Existence check is not supported for HTTP protocol"},
        {[&] { plugin().list("", "", sorvex::OptionMap()); }, "Listing is not supported for HTTP protocol"},
        {[&] { plugin().list("127.0.0.1", "/a", sorvex::OptionMap()); }, "Listing is not supported for HTTP protocol"},
        {[&] { plugin().addCredentials("", "", ""); }, "Adding credentials is not supported for HTTP protocol"},
        {[&] { plugin().addCredentials("127.0.0.1", "user", "secret"); }, "Adding credentials is not supported for HTTP protocol"},
    };
    for (const auto& [call, message] : cases) {
        EXPECT_EQ(errorMessage<sorvex::UnsupportedOperation>(call), message);
    }
}

TEST_F(HttpPluginTest, OpenReaderReadsTheServedBytes)
{
    const std::string content = patternedBytes(300000);
    writeServed("served file.bin", content);
    // Ranged and whole-body servers, and a scheme in capitals.
    for (const std::string& url : {server().url("/served%20file.bin"), server().url("/norange/served%20file.bin"),
                                   "HTTP://127.0.0.1:" + std::to_string(server().port()) + "/served%20file.bin"}) {
        const auto storage = plugin().openReader(url, sorvex::OptionMap());
        ASSERT_NE(storage, nullptr) << url;
        ASSERT_EQ(storage->size(), content.size()) << url;
        EXPECT_EQ(readAt(*storage, 123457, 1000), content.substr(123457, 1000)) << url;
        EXPECT_EQ(readAt(*storage, content.size() - 10, 100), content.substr(content.size() - 10)) << url;
        EXPECT_EQ(readAt(*storage, 0, content.size()), content) << url;
    }
}

TEST_F(HttpPluginTest, OpenWriterSendsTheBytesOnClose)
{
    const std::string content = patternedBytes(70000);
    const auto stream = plugin().openWriter(server().url("/uploads/out%20put.bin"), sorvex::OptionMap());
    ASSERT_NE(stream, nullptr);
    ASSERT_TRUE(stream->support(dravel::StreamAccessCapability::WRITE));
    EXPECT_EQ(stream->write(content.size(), content.data()), content.size());
    stream->close();
    EXPECT_EQ(readServed("uploads/out put.bin"), content);

    // What was written reads back through the plug-in.
    const auto storage = plugin().openReader(server().url("/uploads/out%20put.bin"), sorvex::OptionMap());
    EXPECT_EQ(readAt(*storage, 0, content.size()), content);
}

TEST_F(HttpPluginTest, MissingResourceAndRefusedConnectionArriveAsHostErrors)
{
    const RefusingPort refusing;
    const std::string refusedUrl = "http://127.0.0.1:" + std::to_string(refusing.port()) + "/a.bin";

    const std::string missing = errorMessage([&] { plugin().openReader(server().url("/missing.bin"), sorvex::OptionMap()); });
    EXPECT_NE(missing.find("404"), std::string::npos) << missing;
    EXPECT_NE(missing.find("/missing.bin"), std::string::npos) << missing;
    EXPECT_FALSE(errorMessage([&] { plugin().openReader(refusedUrl, sorvex::OptionMap()); }).empty());
    EXPECT_FALSE(errorMessage([&] {
        const auto stream = plugin().openWriter(refusedUrl, sorvex::OptionMap());
        stream->write(3, "abc");
        stream->close();
    }).empty());
}

TEST_F(HttpPluginTest, OpensOnlyHttpAndHttpsUris)
{
    writeServed("local.bin", "local");
    const std::string localFile = "file://" + (root() / "local.bin").string();
    const std::vector<std::pair<std::string, std::string>> cases = {
        {localFile, "URI scheme is not supported by HTTP protocol: " + localFile},
        {"ftp://127.0.0.1/a.bin", "URI scheme is not supported by HTTP protocol: ftp://127.0.0.1/a.bin"},
    };
    for (const auto& [uri, message] : cases) {
        EXPECT_EQ(errorMessage<dravel::InvalidArgument>([&] { plugin().openReader(uri, sorvex::OptionMap()); }), message);
        EXPECT_EQ(errorMessage<dravel::InvalidArgument>([&] { plugin().openWriter(uri, sorvex::OptionMap()); }), message);
    }
    EXPECT_THROW(plugin().openReader("/local.bin", sorvex::OptionMap()), dravel::InvalidArgument);
    EXPECT_EQ(readServed("local.bin"), "local");
}

TEST_F(HttpPluginTest, CredentialsInTheUriAreSentOverHttp)
{
    const std::string content = patternedBytes(5000);
    const auto stream = plugin().openWriter(server().url("/private/uploads/doc.bin", "user:secret@"), sorvex::OptionMap());
    stream->write(content.size(), content.data());
    stream->close();
    EXPECT_EQ(readServed("uploads/doc.bin"), content);
    const auto storage = plugin().openReader(server().url("/private/uploads/doc.bin", "user:s%65cret@"), sorvex::OptionMap());
    EXPECT_EQ(readAt(*storage, 0, content.size()), content);

    // Refused credentials: the message names the URI without them, and is otherwise intact
    // (a password "e" spoils no "failed").
    for (const char* userInfo : {"user:wrong@", "user:e@", "user@"}) {
        const std::string message =
            errorMessage([&] { plugin().openReader(server().url("/private/uploads/doc.bin", userInfo), sorvex::OptionMap()); });
        EXPECT_EQ(message, "HTTP GET " + server().url("/private/uploads/doc.bin") + " failed with status 401") << userInfo;
    }
}

TEST_F(HttpPluginTest, NoMessageShowsThePassword)
{
    const std::string port = std::to_string(server().port());
    // Over https the host handles them; its failures (no TLS here, a malformed URI) say nothing of the password.
    for (const std::string& uri : std::vector<std::string>{"https://user:secret@127.0.0.1:" + port + "/private/a.bin", "https://user:secret@127.0.0.1/a b",
                                   "ftp://user:secret@127.0.0.1/a.bin", "http://user:secret@127.0.0.1:99999/a.bin"}) {
        for (const std::string& message : {errorMessage([&] { plugin().openReader(uri, sorvex::OptionMap()); }),
                                           errorMessage([&] {
                                               const auto stream = plugin().openWriter(uri, sorvex::OptionMap());
                                               stream->write(1, "x");
                                               stream->close();
                                           })}) {
            EXPECT_FALSE(message.empty()) << uri;
            EXPECT_EQ(message.find("secret"), std::string::npos) << message;
        }
    }
}
