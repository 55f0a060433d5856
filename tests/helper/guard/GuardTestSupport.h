#pragma once
// A private temporary folder for one test, removed with everything in it afterwards, and small
// helpers to make files, links and git repositories in it.

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "shared/guard/GuardRequest.h"
#include "shared/json/RecordCoding.h"
#include "tests/support/TempFolder.h"
#include "velmor_helper/guard/GuardRules.h"

namespace velmor {
inline void PrintTo(const GuardVerdict& verdict, std::ostream* os) {
    *os << RecordCoding::encode(verdict).value_or("?");
}
}  // namespace velmor

namespace velmor::guardtest {

inline GuardRequest bash(const std::string& command, const std::string& cwd = "/tmp") {
    GuardRequest r;
    r.kind = GuardRequest::Kind::Command;
    r.tool = "Bash";
    r.command = command;
    r.cwd = cwd;
    return r;
}

inline GuardRequest read(const std::vector<std::string>& paths, const std::string& cwd = "/tmp",
                         const std::string& tool = "Read") {
    GuardRequest r;
    r.kind = GuardRequest::Kind::ReadFile;
    r.tool = tool;
    r.paths = paths;
    r.cwd = cwd;
    return r;
}

inline GuardRequest write(const std::vector<std::string>& paths, const std::string& cwd = "/tmp") {
    GuardRequest r;
    r.kind = GuardRequest::Kind::WriteFile;
    r.tool = "Write";
    r.paths = paths;
    r.cwd = cwd;
    return r;
}

// A file's whole content, or the empty text when it cannot be read.
inline std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs a shell line and gives its exit status (test set-up only).
inline int sh(const std::string& line) {
    return std::system(line.c_str());
}

}  // namespace velmor::guardtest
