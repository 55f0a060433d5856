#pragma once
// File calls that fail where a test says: a store handed these meets a full disk after `writeRoom`
// bytes, or an open, sync, trim, rename or unlink that fails with `error`. The rest are the system's
// own calls. Safe from any thread.

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shared/files/PrivateFiles.h"

namespace velmor::test {

struct FileFault {
    std::string name{};
    std::optional<std::size_t> writeRoom{};  // bytes written before every later write fails
    bool open = false;
    bool sync = false;
    bool trim = false;
    bool rename = false;
    bool unlink = false;
    int error = ENOSPC;

    FileCalls calls() const {
        FileCalls out;
        const int e = error;
        auto fail = [e] {
            errno = e;
            return -1;
        };
        if (open) out.open = [fail](const char*, int, unsigned) { return fail(); };
        if (writeRoom) {
            auto left = std::make_shared<std::atomic<std::size_t>>(*writeRoom);
            out.write = [left, e](int fd, const char* data, std::size_t size) -> ssize_t {
                const std::size_t room = left->load();
                if (room == 0) {
                    errno = e;
                    return -1;
                }
                const ssize_t n = ::write(fd, data, std::min(size, room));
                if (n > 0) *left -= static_cast<std::size_t>(n);
                return n;
            };
        }
        if (sync) out.sync = [fail](int) { return fail(); };
        if (trim) out.trim = [fail](int, off_t) { return fail(); };
        if (rename) out.rename = [fail](const char*, const char*) { return fail(); };
        if (unlink) out.unlink = [fail](const char*) { return fail(); };
        return out;
    }

    // A full disk at every byte of a write of `bytes`, for each of `errors`.
    static std::vector<FileFault> writesCut(std::size_t bytes, std::vector<int> errors = {ENOSPC, EIO}) {
        std::vector<FileFault> out;
        for (const int error : errors)
            for (std::size_t room = 0; room < bytes; ++room)
                out.push_back({.name = "write cut after " + std::to_string(room) + " bytes, errno " +
                                       std::to_string(error),
                               .writeRoom = room,
                               .error = error});
        return out;
    }
};

}  // namespace velmor::test
