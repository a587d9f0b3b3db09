// TestHttpServer and RefusingPort: the tests' loopback HTTP server and a port that refuses connections.
#pragma once

#include <sys/types.h>

#include <string>

// The tests' HTTP server (host/tests/http_server.py) run as a child process on 127.0.0.1,
// serving the files of a folder; stopped by its process id.
class TestHttpServer {
public:
    explicit TestHttpServer(const std::string& root);
    TestHttpServer(const TestHttpServer&) = delete;
    TestHttpServer& operator=(const TestHttpServer&) = delete;
    ~TestHttpServer();

    int port() const { return m_port; }
    // "http://<userInfo>127.0.0.1:<port>" followed by `path`.
    std::string url(const std::string& path, const std::string& userInfo = "") const;

private:
    pid_t m_pid = -1;
    int m_port = 0;
};

// A loopback port that is bound but never listens, so connections to it are refused; held
// for the object's lifetime so that no one else takes it meanwhile.
class RefusingPort {
public:
    RefusingPort();
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    ~RefusingPort();

    int port() const { return m_port; }

private:
    int m_socket = -1;
    int m_port = 0;
};
