/*
 * Lets a test put exact bytes with a chosen mode on disk, then inspect the result by content,
 * presence and permission bits. It also loads sample settings from the test data folder and
 * supplies one fixed clock value.
 */
#pragma once
// Small helpers shared by the installer's tests: whole-file reads and writes.

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include "VelmorBuildPaths.h"
#include "tests/support/TempFolder.h"

namespace velmor::test {

// A path that cannot be opened reads as an empty string, the same as an empty file; exists() tells
// the two apart.
inline std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline void spit(const std::string& path, const std::string& bytes, unsigned mode = 0600) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    {
        // The inner block closes the stream, so all bytes are written before chmod sets the mode,
        // whatever the umask was.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << bytes;
    }
    ::chmod(path.c_str(), mode);
}

inline bool exists(const std::string& path) {
    struct stat st {};
    // lstat does not follow links, so a dangling symlink still counts as existing.
    return ::lstat(path.c_str(), &st) == 0;
}

inline unsigned modeOf(const std::string& path) {
    struct stat st {};
    // stat follows links; 0 means either failure or no permission bits set.
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

inline std::string corpus(const std::string& name) {
    return slurp(std::string(VELMOR_TEST_DATA_DIR) + "/claude-settings/" + name);
}

// 2026-03-14 09:15:02 local time: backups and their dated names come out the same in every run.
inline std::chrono::system_clock::time_point fixedTime() {
    std::tm t{};
    t.tm_year = 2026 - 1900;
    // Months count from 0, so 2 is March.
    t.tm_mon = 2;
    t.tm_mday = 14;
    t.tm_hour = 9;
    t.tm_min = 15;
    t.tm_sec = 2;
    t.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&t));
}

}  // namespace velmor::test
