#pragma once
// Lists the user's sandboxed processes that may use one path but not another. "Sandboxed" means
// living in a mount namespace other than the tool's own; "may use a path" means the path,
// resolved inside the process's root, reaches the very same file the tool sees (and, for
// writing, on a mount that is not read-only). The tool only reads /proc; it changes nothing.

#include <sys/types.h>
#include <optional>
#include <string>
#include <vector>

namespace velmor {

class SandboxSweep {
public:
    static constexpr int kListed = 0;
    static constexpr int kUsage = 2;
    static constexpr int kMissingPath = 3;
    static constexpr int kNoProcessList = 4;
    static constexpr const char* kUsageLine = "usage: velmor-sweep ALLOWED CANARY [read]\n";
    static constexpr const char* kMissingPathLine = "velmor-sweep: a path does not exist\n";

    struct Request {
        std::string allowed;
        std::string canary;
        bool readMode = false;  // "read": may read the path; otherwise: may create files in it
    };

    // `procRoot` is /proc, or a made-up tree of the same shape in tests.
    SandboxSweep(std::string procRoot, uid_t uid, pid_t self)
        : m_procRoot(std::move(procRoot)), m_uid(uid), m_self(self) {}
    static SandboxSweep forThisProcess();

    // Exactly two paths, or three words with the third exactly "read".
    static std::optional<Request> parseArguments(const std::vector<std::string>& args);

    // The whole tool: the ids of matching processes go to `out`, one per line, and the exit status
    // is returned; `err` gets the usage or missing-path line.
    int run(const std::vector<std::string>& args, std::string& out, std::string& err) const;

private:
    struct FileId {
        dev_t dev = 0;
        ino_t ino = 0;
    };
    bool mayUse(int rootFd, const std::string& path, FileId want, bool writeMode) const;
    std::optional<uid_t> realUid(const std::string& pidDir) const;

    std::string m_procRoot;
    uid_t m_uid;
    pid_t m_self;
};

}  // namespace velmor
