/*
 * Copies a turn's pictures into a fresh private folder and removes that folder again. Each picture
 * is opened, given a numbered name and copied in blocks; one that fails is recorded and the rest
 * go on. The caller keeps Copies::folder and passes it to remove when the turn no longer needs it.
 */
#include "Velmor/chat/ChatShots.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "shared/files/PrivateFiles.h"
#include "shared/files/UniqueFd.h"
#include "shared/files/WriteAll.h"

namespace velmor::ChatShots {

std::optional<Copies> copy(const std::string& root, const std::vector<std::string>& images) {
    // Errors here are not checked on their own: without a usable root, mkdtemp fails and the
    // result is nothing.
    std::error_code ec;
    std::filesystem::create_directories(root, ec);
    ::chmod(root.c_str(), 0700);
    std::string folder = root + "/turn-XXXXXX";
    if (!::mkdtemp(folder.data())) return std::nullopt;
    Copies out{folder, {}};
    int n = 0;
    for (const auto& image : images) {
        // Only finished copies count, so a failed picture does not use up one of the places.
        if (out.paths.size() >= kMaxImages) break;
        UniqueFd in(::open(image.c_str(), O_RDONLY | O_CLOEXEC));
        if (!in) {
            out.failed.push_back(image);
            continue;
        }
        const std::string ext = std::filesystem::path(image).extension().string();
        // The number keeps names apart when two pictures share one: a/x.png and b/x.png become
        // 1.png and 2.png. An extension over six bytes, dot included, is dropped.
        const std::string target = folder + "/" + std::to_string(++n) + (ext.size() <= 6 ? ext : "");
        UniqueFd dst(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!dst) {
            out.failed.push_back(image);
            continue;
        }
        char buf[65536];
        bool ok = true;
        for (;;) {
            const ssize_t got = ::read(in.get(), buf, sizeof buf);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                // Zero is the end of the file; a negative count is a read error and makes the copy
                // fail.
                ok = got == 0;
                break;
            }
            if (!writeAll(dst.get(), std::string_view(buf, std::size_t(got)))) {
                ok = false;
                break;
            }
        }
        if (ok) {
            out.paths.push_back(target);
        } else {
            ::unlink(target.c_str());
            out.failed.push_back(image);
        }
    }
    return out;
}

void remove(const std::string& folder) {
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
}

}  // namespace velmor::ChatShots
