#pragma once
// A private (0700) temporary folder for a test, removed with everything in it when it goes. Its path
// has its links resolved, so it compares equal to the paths a program under test resolves.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace velmor::test {

class TempFolder {
public:
    // Under $TMPDIR (else /tmp), named `prefix` and six random characters.
    explicit TempFolder(const std::string& prefix = "velmor-test") {
        std::string name = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
        if (!::mkdtemp(name.data())) throw std::runtime_error("no temporary folder at " + name);
        m_path = std::filesystem::canonical(name).string();
    }
    ~TempFolder() {
        // A test may have taken its own rights away to see a failure.
        std::error_code ignored;
        std::filesystem::permissions(m_path, std::filesystem::perms::owner_all, ignored);
        std::filesystem::remove_all(m_path, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return m_path; }
    // The path of `name` inside; nothing is made.
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }
    // Writes `content` to `name` inside, making its folders; its path.
    std::string write(const std::string& name, const std::string& content = "x") const {
        const std::string full = *this / name;
        std::filesystem::create_directories(std::filesystem::path(full).parent_path());
        std::ofstream(full, std::ios::binary) << content;
        return full;
    }
    // Makes the folder `name` inside with its parents; its path.
    std::string folder(const std::string& name) const {
        const std::string full = *this / name;
        std::filesystem::create_directories(full);
        return full;
    }

private:
    std::string m_path;
};

}  // namespace velmor::test
