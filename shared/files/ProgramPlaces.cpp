/*
 * Locates the running program through /proc/self/exe and derives the package's data folder from
 * it. The link text loses its deletion mark, its folder part is taken, and candidate folders are
 * tried from there. An unknown program place gives empty strings, which leaves only the
 * environment's candidate.
 */
#include "shared/files/ProgramPlaces.h"

#include <sys/stat.h>
#include <unistd.h>
#include <climits>
#include <cstdlib>
#include <string_view>

namespace velmor {

namespace {

bool isFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string ownProgramLink() {
    char buf[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    // readlink adds no terminating zero, so the length it returned sets the string's end.
    return std::string(buf, static_cast<std::size_t>(n));
}

std::string ownProgram() {
    return withoutDeletedMark(ownProgramLink());
}

std::string withoutDeletedMark(std::string exeLink) {
    constexpr std::string_view kDeleted = " (deleted)";
    if (exeLink.size() > kDeleted.size() && exeLink.ends_with(kDeleted))
        exeLink.resize(exeLink.size() - kDeleted.size());
    return exeLink;
}

std::string ownFolder() {
    const std::string program = ownProgram();
    const auto slash = program.rfind('/');
    if (slash == std::string::npos) return {};
    // A program directly under the root, such as "/velmor", has "/" as its folder, not an empty
    // string.
    return slash == 0 ? std::string("/") : program.substr(0, slash);
}

std::optional<std::string> packageDataFor(const std::string& folder, const std::string& named) {
    std::string candidates[3];
    int count = 0;
    if (!named.empty()) candidates[count++] = named;
    if (!folder.empty()) {
        candidates[count++] = folder + "/../../share/velmor";
        candidates[count++] = folder + "/../share/velmor";
    }
    // The first candidate with a runner folder wins. From "/opt/x/lib/velmor" the installed layout
    // leads to "/opt/x/share/velmor".
    for (int i = 0; i < count; ++i) {
        if (!isFolder(candidates[i] + "/runner")) continue;
        char buf[PATH_MAX];
        if (::realpath(candidates[i].c_str(), buf)) return std::string(buf);
        // If realpath fails, the candidate is still returned, with any ".." parts left in.
        return candidates[i];
    }
    return std::nullopt;
}

std::optional<std::string> packageData() {
    const char* named = std::getenv(kResourcesVariable);
    return packageDataFor(ownFolder(), named ? named : "");
}

}  // namespace velmor
