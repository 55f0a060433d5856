/*
 * Finds a process's name, parent and controlling terminal in its /proc stat line: entry() reads
 * the file once and parseStat() takes the text apart, giving nothing if either step fails.
 */
#include "hook/LinuxProcessTable.h"

#include "shared/files/UniqueFd.h"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <string_view>

namespace velmor {

std::optional<ProcessEntry> LinuxProcessTable::parseStat(std::string_view text) {
    // "pid (comm) state ppid pgrp session tty_nr ...": comm may hold spaces and parentheses, so
    // it ends at the last ')'.
    const auto open = text.find('(');
    const auto close = text.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open)
        return std::nullopt;
    ProcessEntry e;
    e.name.assign(text.substr(open + 1, close - open - 1));
    std::string_view rest = text.substr(close + 1);
    // "12 (a) b) S 7 12 12 34816" gives the name "a) b" and the fields S, 7, 12, 12, 34816. Text
    // that ends early leaves the later fields empty, and num() rejects those.
    std::string_view fields[5];
    for (auto& f : fields) {
        while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
        const auto end = rest.find(' ');
        f = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    }
    // fields: state, ppid, pgrp, session, tty_nr
    long long ppid = 0;
    long long tty = 0;
    auto num = [](std::string_view s, long long& v) {
        auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
        return ec == std::errc() && p == s.data() + s.size() && !s.empty();
    };
    if (!num(fields[1], ppid) || !num(fields[4], tty)) return std::nullopt;
    e.parent = static_cast<pid_t>(ppid);
    // The number can be printed as negative. Going through unsigned int keeps its 32 bits: -1
    // becomes 4294967295 and is not widened with ones.
    e.ttyNumber = static_cast<unsigned long>(static_cast<unsigned int>(tty));
    return e;
}

std::optional<ProcessEntry> LinuxProcessTable::entry(pid_t pid) const {
    char path[40];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    const UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
    if (!fd) return std::nullopt;
    // The command name is short and only the first seven fields are needed, so one read of this
    // size covers them.
    char buf[1024];
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n <= 0) return std::nullopt;
    return parseStat(std::string_view(buf, static_cast<std::size_t>(n)));
}

}  // namespace velmor
