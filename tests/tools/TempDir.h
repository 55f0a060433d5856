#pragma once
// A private temporary folder (mode 0700) removed with everything in it when the test ends.

#include <cstdlib>
#include <filesystem>
#include <string>

namespace velmor::test {

class TempDir {
public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "velmor-tools-XXXXXX").string();
        if (char* made = ::mkdtemp(tmpl.data())) m_path = made;
    }
    ~TempDir() {
        std::error_code ec;
        if (!m_path.empty()) std::filesystem::remove_all(m_path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

}  // namespace velmor::test
