// Tests of HTTP URIs on a loopback server: ranged reads, uploads, errors without credentials, timeouts.
#include <dravel/Error.h>
#include <dravel/Factories.h>
#include <dravel/Uri.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <limits>
#include <netinet/in.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

using namespace dravel;

namespace {

// http_server.py on 127.0.0.1, started once for the suite and stopped by its process id.
class HttpServer {
public:
    HttpServer()
    {
        const auto script = std::filesystem::path(__FILE__).parent_path() / "http_server.py";
        int pipeFds[2];
        if (::pipe(pipeFds) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
        std::string python = "/usr/bin/python3", path = script.string();
        char* argv[] = {python.data(), path.data(), nullptr};
        const int spawned = ::posix_spawn(&m_pid, python.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipeFds[1]);
        if (spawned != 0) {
            m_pid = -1;
            ::close(pipeFds[0]);
            return;
        }
        std::string line;
        char c;
        while (::read(pipeFds[0], &c, 1) == 1 && c != '\n') line += c;
        ::close(pipeFds[0]);
        // Anything but a port number on the first line means the server did not start.
        m_port = !line.empty() && line.find_first_not_of("0123456789") == std::string::npos && line.size() <= 5 ? std::stoi(line) : 0;
    }
    ~HttpServer()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    int port() const { return m_port; }
    std::string url(const std::string& path, const std::string& userInfo = "") const
    {
        return "http://" + userInfo + "127.0.0.1:" + std::to_string(m_port) + path;
    }

private:
    pid_t m_pid = -1;
    int m_port = 0;
};

class HttpUri : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_server = new HttpServer(); }
    static void TearDownTestSuite()
    {
        delete s_server;
        s_server = nullptr;
    }
    void SetUp() override
    {
        if (s_server->port() == 0) GTEST_SKIP() << "the test HTTP server (/usr/bin/python3 http_server.py) did not start";
    }

    static void upload(const std::string& url, const std::vector<uint8_t>& bytes)
    {
        auto stream = StreamAccessFactory::openURIWrite(Uri(url));
        stream->write(bytes.size(), bytes.data());
        stream->close();
    }
    static std::vector<uint8_t> download(const std::string& url)
    {
        auto storage = RandomAccessFactory::openURIRead(Uri(url));
        std::vector<uint8_t> bytes(storage->size());
        EXPECT_EQ(storage->readAt(0, bytes.size(), bytes.data()), bytes.size());
        return bytes;
    }
    static std::string errorOf(const std::function<void()>& action)
    {
        try {
            action();
        } catch (const Error& error) {
            return error.what();
        }
        return "(no error)";
    }

    static HttpServer* s_server;
};

HttpServer* HttpUri::s_server = nullptr;

std::vector<uint8_t> pattern(std::size_t size)
{
    std::vector<uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>((i * 7 + i / 251) & 0xFF);
    return bytes;
}

// A port that nothing listens on: bound, then released.
int closedPort()
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

} // namespace

TEST_F(HttpUri, PutThenRangedAndWholeReads)
{
    // Larger than one fetch block, so ranged reads cross block boundaries.
    const auto bytes = pattern(2'500'000);
    upload(s_server->url("/data/big.bin"), bytes);

    auto ranged = RandomAccessFactory::openURIRead(Uri(s_server->url("/data/big.bin")));
    ASSERT_EQ(ranged->size(), bytes.size());
    std::vector<uint8_t> part(300'000);
    ASSERT_EQ(ranged->readAt(1'000'000, part.size(), part.data()), part.size());
    EXPECT_TRUE(std::equal(part.begin(), part.end(), bytes.begin() + 1'000'000));
    EXPECT_EQ(ranged->readAt(bytes.size() - 10, 100, part.data()), 10u);
    EXPECT_EQ(part[9], bytes.back());
    EXPECT_EQ(ranged->readAt(bytes.size(), 1, part.data()), 0u);

    // A server that announces no ranges gives the resource whole.
    EXPECT_EQ(download(s_server->url("/norange/data/big.bin")), bytes);
    upload(s_server->url("/empty.bin"), {});
    EXPECT_TRUE(download(s_server->url("/empty.bin")).empty());
}

TEST_F(HttpUri, UploadIsSentOnFlushAndOnRelease)
{
    auto stream = StreamAccessFactory::openURIWrite(Uri(s_server->url("/flushed.bin")));
    EXPECT_TRUE(stream->support(StreamAccessCapability::READ_SEEK));
    stream->write(3, "abc");
    stream->seek(1, SeekOrigin::BEGIN);
    stream->write(1, "X");
    stream->flush();
    EXPECT_EQ(download(s_server->url("/flushed.bin")), (std::vector<uint8_t>{'a', 'X', 'c'}));
    stream->seek(0, SeekOrigin::END);
    stream->write(1, "d");
    stream.reset(); // not flushed: sent on release
    EXPECT_EQ(download(s_server->url("/flushed.bin")), (std::vector<uint8_t>{'a', 'X', 'c', 'd'}));
}

TEST_F(HttpUri, UploadWritePastTheLargestPositionIsRefused)
{
    auto stream = StreamAccessFactory::openURIWrite(Uri(s_server->url("/far.bin")));
    stream->seek(std::numeric_limits<int64_t>::max(), SeekOrigin::BEGIN);
    stream->seek(std::numeric_limits<int64_t>::max(), SeekOrigin::CURRENT);
    EXPECT_THROW(stream->write(4, "abcd"), Error); // the end would wrap around to a small size
    EXPECT_EQ(stream->bufferSize(), 0u);
}

TEST_F(HttpUri, StatusAndRefusedConnectionNameTheUriWithoutCredentials)
{
    const std::string missing = errorOf([&] { RandomAccessFactory::openURIRead(Uri(s_server->url("/missing.bin", "user:secret@"))); });
    EXPECT_NE(missing.find("404"), std::string::npos) << missing;
    EXPECT_NE(missing.find(s_server->url("/missing.bin")), std::string::npos) << missing;
    EXPECT_EQ(missing.find("secret"), std::string::npos) << missing;

    const std::string refusedUrl = "http://user:secret@127.0.0.1:" + std::to_string(closedPort()) + "/x.bin";
    const std::string refused = errorOf([&] { RandomAccessFactory::openURIRead(Uri(refusedUrl)); });
    EXPECT_NE(refused.find(Uri(refusedUrl).redacted()), std::string::npos) << refused;
    EXPECT_EQ(refused.find("secret"), std::string::npos) << refused;

    const std::string upload = errorOf([&] {
        auto stream = StreamAccessFactory::openURIWrite(Uri(refusedUrl));
        stream->write(1, "x");
        stream->close();
    });
    EXPECT_NE(upload.find("PUT"), std::string::npos) << upload;
    EXPECT_EQ(upload.find("secret"), std::string::npos) << upload;
}

TEST_F(HttpUri, TricklingServerIsLeftWithinAMinute)
{
    upload(s_server->url("/slow.bin"), pattern(200));
    const auto start = std::chrono::steady_clock::now();
    const std::string error = errorOf([&] { download(s_server->url("/trickle/slow.bin")); });
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_NE(error.find(s_server->url("/trickle/slow.bin")), std::string::npos) << error;
    EXPECT_LT(elapsed, std::chrono::seconds(60)) << error;
}

TEST_F(HttpUri, CredentialsFromTheUserInfoAreSent)
{
    const auto bytes = pattern(1000);
    upload(s_server->url("/private/doc.bin", "user:secret@"), bytes);
    EXPECT_EQ(download(s_server->url("/private/doc.bin", "user:secret@")), bytes);

    const std::string denied = errorOf([&] { download(s_server->url("/private/doc.bin", "user:wrong@")); });
    EXPECT_NE(denied.find("401"), std::string::npos) << denied;
    EXPECT_EQ(denied.find("wrong"), std::string::npos) << denied;
}
