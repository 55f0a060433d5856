#pragma once
// What the relay needs to know about one process to find its terminal and host application, read
// from /proc/PID/stat. An interface so that tests can hand in a made-up process tree.

#include <sys/types.h>
#include <optional>
#include <string>

namespace velmor {

struct ProcessEntry {
    pid_t parent = 0;
    unsigned long ttyNumber = 0;  // the kernel's tty_nr: device number of the controlling terminal
    std::string name;             // the command name (comm), at most 15 bytes
};

class ProcessTable {
public:
    virtual ~ProcessTable() = default;
    // Nothing when the process is gone or cannot be read.
    virtual std::optional<ProcessEntry> entry(pid_t pid) const = 0;
};

}  // namespace velmor
