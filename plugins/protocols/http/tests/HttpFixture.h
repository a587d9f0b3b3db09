// HttpPluginTest: the loaded HTTP plug-in and a test server over a temporary folder per suite.
#pragma once

#include "TestHttpServer.h"

#include <sorvex/PluginLibrary.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

// Loads libsorvex-http once, as the host does, and runs the test HTTP server over a
// temporary folder for the whole suite.
class HttpPluginTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "httpplugin-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        s_root = pattern;
        s_server = std::make_unique<TestHttpServer>(s_root.string());
        s_library = std::make_unique<sorvex::PluginLibrary>(SORVEX_HTTP_PLUGIN_PATH);
    }
    static void TearDownTestSuite()
    {
        s_library.reset();
        s_server.reset();
        std::filesystem::remove_all(s_root);
    }

    static sorvex::ProtocolPlugin& plugin() { return *s_library->protocol(); }
    static const TestHttpServer& server() { return *s_server; }
    static const std::filesystem::path& root() { return s_root; }

    static void writeServed(const std::string& name, const std::string& content)
    {
        std::ofstream(s_root / name, std::ios::binary) << content;
    }
    static std::string readServed(const std::string& name)
    {
        std::ifstream in(s_root / name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

private:
    static inline std::filesystem::path s_root;
    static inline std::unique_ptr<TestHttpServer> s_server;
    static inline std::unique_ptr<sorvex::PluginLibrary> s_library;
};
