#pragma once
// A private (0700) temporary folder for a test, removed with everything in it when it goes.

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>

namespace velmor::test {

class TempFolder {
public:
    // Under $TMPDIR (else /tmp), named `prefix` and six random characters.
    explicit TempFolder(const std::string& prefix = "velmor-test") {
        std::string name = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
        if (!::mkdtemp(name.data())) throw std::runtime_error("no temporary folder at " + name);
        m_path = name;
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

}  // namespace velmor::test
