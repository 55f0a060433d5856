#pragma once
// A made-up process tree for the relay's terminal walk.

#include <map>

#include "hook/ProcessTable.h"

namespace velmor::test {

class FakeProcessTable final : public ProcessTable {
public:
    // tty_nr of /dev/pts/N: major 136, minor N.
    static unsigned long pts(unsigned n) { return (136u << 8) | (n & 0xFF) | ((n & ~0xFFu) << 12); }

    void add(pid_t pid, pid_t parent, unsigned long tty, std::string name = "sh") {
        m_entries[pid] = ProcessEntry{parent, tty, std::move(name)};
    }
    std::optional<ProcessEntry> entry(pid_t pid) const override {
        auto it = m_entries.find(pid);
        if (it == m_entries.end()) return std::nullopt;
        return it->second;
    }

private:
    std::map<pid_t, ProcessEntry> m_entries;
};

}  // namespace velmor::test
