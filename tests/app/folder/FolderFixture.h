/*
 * Gives each test its own directory with an empty home and an INI settings file, plus helpers to
 * build a user's folder and to write and read files in it. A derived fixture must call this SetUp
 * first, because home and settings are not filled in before it runs.
 */
#pragma once
// A temporary home with a settings file, for the folder model tests.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <QSettings>

#include "tests/support/TempFolder.h"

namespace velmor::test {

class FolderFixture : public ::testing::Test {
protected:
    void SetUp() override {
        home = root + "/home";
        std::filesystem::create_directories(home);
        settings =
            std::make_unique<QSettings>(QString::fromStdString(root + "/Velmor.conf"), QSettings::IniFormat);
    }
    // QSettings writes unsaved changes when destroyed, so it goes while temp is still alive.
    void TearDown() override { settings.reset(); }

    // A valid user's folder (engine/ and data/) with an optional config.json.
    std::string makeFolder(const std::string& path, const std::string& config = {}) {
        std::filesystem::create_directories(path + "/engine");
        std::filesystem::create_directories(path + "/data");
        if (!config.empty()) write(path + "/data/config.json", config);
        return path;
    }
    // Replaces the whole file and creates missing parents. Binary mode keeps the bytes exact for
    // text comparisons.
    static void write(const std::string& path, const std::string& text) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    }
    static std::string read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Must stay above root, which is initialised from it.
    TempFolder temp{"velmor-shell"};
    const std::string root = temp.path();
    std::string home;
    std::unique_ptr<QSettings> settings;
};

}  // namespace velmor::test
