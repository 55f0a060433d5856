/*
 * Hands window raising to the raiser it owns and text to Qt's clipboard, and finds processes by
 * one pass over /proc. That pass collects names with their pids before any wanted name is looked
 * up, so the caller's order of names decides, not the directory's.
 */
#include "Velmor/island/SystemHostDesktop.h"

#include "shared/files/UniqueFd.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QClipboard>
#include <QGuiApplication>

#include <cstdlib>
#include <map>

namespace velmor {

bool SystemHostDesktop::raiseWindowOf(int pid) {
    // Without a raiser the answer is false.
    return m_raiser && m_raiser->raiseWindowOf(pid);
}

void SystemHostDesktop::putOnClipboard(const std::string& text) {
    // A headless run (tests, a QCoreApplication) has no clipboard.
    if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        gui->clipboard()->setText(QString::fromStdString(text));
    }
}

std::optional<int> SystemHostDesktop::runningProcess(const std::vector<std::string>& names) {
    std::map<std::string, int> found;
    DIR* dir = ::opendir("/proc");
    if (!dir) return std::nullopt;
    const uid_t me = ::getuid();
    while (dirent* e = ::readdir(dir)) {
        char* end = nullptr;
        long pid = std::strtol(e->d_name, &end, 10);
        // Keeps only entries that are numbers throughout, so "self" is skipped, and leaves out pid
        // 1.
        if (!end || *end || pid <= 1) continue;
        std::string base = std::string("/proc/") + e->d_name;
        struct stat st {};
        // Only this user's processes count. One that ends during the scan fails here or at a later
        // step and is passed over.
        if (::stat(base.c_str(), &st) != 0 || st.st_uid != me) continue;
        UniqueFd fd(::open((base + "/comm").c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd) continue;
        char buf[64];
        ssize_t n = ::read(fd.get(), buf, sizeof buf - 1);
        if (n <= 0) continue;
        std::string comm(buf, std::size_t(n));
        while (!comm.empty() && comm.back() == '\n') comm.pop_back();
        // emplace keeps the first pid met for a name; later processes of the same name do not
        // replace it.
        found.emplace(comm, int(pid));
    }
    ::closedir(dir);
    for (const std::string& name : names) {
        // /proc/PID/comm holds at most 15 bytes of the name.
        auto it = found.find(name.substr(0, 15));
        if (it != found.end()) return it->second;
    }
    return std::nullopt;
}

}  // namespace velmor
