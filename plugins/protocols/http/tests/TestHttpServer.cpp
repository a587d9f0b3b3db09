// TestHttpServer and RefusingPort: the tests' loopback HTTP server process and a refusing port.
#include "TestHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <vector>

extern char** environ;

TestHttpServer::TestHttpServer(const std::string& root)
{
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[1]);
    std::vector<std::string> arguments = {"/usr/bin/python3", SORVEX_HTTP_SERVER_SCRIPT, "--root", root};
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    const int spawned = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeEnds[1]);
    if (spawned != 0) {
        close(pipeEnds[0]);
        throw std::runtime_error("cannot start the test HTTP server");
    }
    // The first line is the port; the pipe then stays unread and the server writes nothing more.
    FILE* output = fdopen(pipeEnds[0], "r");
    if (output == nullptr || std::fscanf(output, "%d", &m_port) != 1 || m_port <= 0) {
        if (output != nullptr) std::fclose(output);
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
        throw std::runtime_error("the test HTTP server gave no port");
    }
    std::fclose(output);
}

TestHttpServer::~TestHttpServer()
{
    kill(m_pid, SIGTERM);
    waitpid(m_pid, nullptr, 0);
}

std::string TestHttpServer::url(const std::string& path, const std::string& userInfo) const
{
    return "http://" + userInfo + "127.0.0.1:" + std::to_string(m_port) + path;
}

RefusingPort::RefusingPort() : m_socket(socket(AF_INET, SOCK_STREAM, 0))
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (m_socket < 0 || bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0
        || getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (m_socket >= 0) close(m_socket);
        throw std::runtime_error("cannot bind a loopback port");
    }
    m_port = ntohs(address.sin_port);
}

RefusingPort::~RefusingPort()
{
    close(m_socket);
}
