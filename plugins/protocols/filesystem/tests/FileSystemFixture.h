// FileSystemPluginTest: the loaded "file" plug-in and a fresh temporary folder per test.
#pragma once

#include <sorvex/PluginLibrary.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

// Loads libsorvex-filesystem once for the suite, as the host does, and gives each test a
// fresh temporary folder.
class FileSystemPluginTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_library = std::make_unique<sorvex::PluginLibrary>(SORVEX_FILESYSTEM_PLUGIN_PATH); }
    static void TearDownTestSuite() { s_library.reset(); }

    void SetUp() override
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "fsplugin-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    static sorvex::ProtocolPlugin& plugin() { return *s_library->protocol(); }
    const std::filesystem::path& dir() const { return m_dir; }

    // Creates `name` under the test folder with the given content; returns its path.
    std::string makeFile(const std::string& name, const std::string& content = "x") const
    {
        const std::filesystem::path path = m_dir / name;
        std::ofstream(path, std::ios::binary) << content;
        return path.string();
    }

    static std::string readFile(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    static inline std::unique_ptr<sorvex::PluginLibrary> s_library;

private:
    std::filesystem::path m_dir;
};
