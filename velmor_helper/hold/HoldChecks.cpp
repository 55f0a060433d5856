/*
 * Turns what a session's git left on disk into refs and addresses that may be used. refs walks the
 * branch and tag folders and passes each entry through oneLine, goodObjectID and goodRefPath
 * before it returns the name and commit. allowedURL and host read the same address text apart from
 * each other: one decides whether it may be sent to, the other what to show for it. treeBytes and
 * dropLinks serve the copying of object folders. Nothing is kept between calls.
 */
#include "velmor_helper/hold/HoldChecks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "shared/text/Utf8.h"
#include "velmor_helper/guard/UriParts.h"

namespace velmor::HoldChecks {
namespace {

namespace fs = std::filesystem;

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Takes only lower-case hex of 40 digits (SHA-1) or 64 (SHA-256). A symbolic ref such as "ref:
// refs/heads/main" fails here, so refs skips it.
bool goodObjectID(const std::string& id) {
    if (id.size() != 40 && id.size() != 64) return false;
    return std::all_of(id.begin(), id.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Judges each piece between slashes by itself: "feature/.tmp" fails on its second piece and
// "main.lock" on its ending, which git uses for its lock files. The last piece sets start to size
// + 1, which ends the loop.
bool goodRefPath(const std::string& relative) {
    std::size_t start = 0;
    while (start <= relative.size()) {
        std::size_t end = relative.find('/', start);
        if (end == std::string::npos) end = relative.size();
        std::string_view part(relative.data() + start, end - start);
        if (!part.empty()) {
            if (part.front() == '.' || part.front() == '-' || endsWith(part, ".lock")) return false;
            if (!std::all_of(part.begin(), part.end(), isRefPart)) return false;
        }
        start = end + 1;
    }
    return true;
}

// The last non-empty piece of `text` cut at every "@".
std::string afterLastAt(std::string_view text) {
    std::string last;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('@', start);
        if (end == std::string_view::npos) end = text.size();
        // An empty piece never replaces the last one: "git@host" gives "host", and "git@" gives
        // "git".
        if (end > start) last = std::string(text.substr(start, end - start));
        start = end + 1;
    }
    return last;
}

}  // namespace

// lstat reports a link as a link, so a link to a folder fails here even when the folder behind it
// is the user's.
bool plainDir(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == ::getuid();
}

std::optional<std::string> oneLine(const std::string& path) {
    // O_NOFOLLOW makes the open of a link fail, and O_NONBLOCK keeps a named pipe from hanging the
    // caller. The checks then use fstat on the open file, so swapping the path afterwards changes
    // nothing.
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::getuid() ||
        static_cast<std::size_t>(status.st_size) > kOneLineBytes) {
        ::close(fd);
        return std::nullopt;
    }
    // One byte more than the limit, so a file that grew after fstat shows up as 4097 bytes and is
    // refused instead of being cut short.
    std::string bytes(kOneLineBytes + 1, '\0');
    std::size_t got = 0;
    for (;;) {
        ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
        if (got >= bytes.size()) break;
    }
    ::close(fd);
    if (got > kOneLineBytes) return std::nullopt;
    bytes.resize(got);
    // The whole file must be valid UTF-8, not just the line that is returned.
    if (!isValidUtf8(bytes)) return std::nullopt;
    std::string line = bytes.substr(0, bytes.find('\n'));
    if (line.empty()) return std::nullopt;
    return line;
}

// Printable ASCII without the characters git forbids in ref names. The range starts at "!", so a
// space is out, and bytes above 0x7f fail one of the two bounds whether char is signed or not.
bool isRefPart(char c) {
    if (c < '!' || c > '~') return false;
    return std::string_view("~^:?*[\\").find(c) == std::string_view::npos;
}

std::vector<std::pair<std::string, std::string>> refs(const std::string& repository) {
    std::vector<std::pair<std::string, std::string>> found;
    for (const char* area : {"refs/heads", "refs/tags"}) {
        const std::string folder = repository + "/" + area;
        if (!plainDir(folder)) continue;
        std::error_code error;
        // With no options the walk doesn't enter linked folders. Folders it meets are dropped by
        // oneLine, which takes regular files only.
        fs::recursive_directory_iterator walk(folder, fs::directory_options::none, error);
        for (; !error && walk != fs::recursive_directory_iterator(); walk.increment(error)) {
            // The limit covers both areas together: with 60 branches found, at most 4 tags are
            // added.
            if (found.size() >= kMaxRefs) break;
            const std::string path = walk->path().string();
            auto id = oneLine(path);
            if (!id || !goodObjectID(*id)) continue;
            const std::string relative = path.substr(folder.size() + 1);
            if (!goodRefPath(relative)) continue;
            found.emplace_back(std::string(area) + "/" + relative, *id);
        }
    }
    std::sort(found.begin(), found.end());
    return found;
}

// A leading "-" could be read as an option, and "::" is git's remote helper form, where "ext::"
// runs a command.
bool allowedURL(const std::string& address) {
    if (address.empty() || address[0] == '-' || address.find("::") != std::string::npos ||
        address.find(' ') != std::string::npos || address[0] == '/' || address[0] == '.' ||
        startsWith(lower(address), "file:"))
        return false;
    // The cast matters: where char is signed, a byte above 0x7f would be negative and be taken for
    // a control character.
    for (char c : address)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
    if (address.find("://") != std::string::npos) {
        auto parts = UriParts::parse(address);
        if (!parts || !parts->scheme || !parts->host || parts->host->empty() || (*parts->host)[0] == '-')
            return false;
        const std::string scheme = lower(*parts->scheme);
        return scheme == "https" || scheme == "ssh" || scheme == "git" || scheme == "git+ssh" ||
               scheme == "ssh+git";
    }
    // The short ssh form. "git@host:team/app.git" splits at the first colon into "git@host" and
    // "team/app.git", and the host is "host". A slash before the colon would make git read the
    // text as a local path.
    std::size_t colon = address.find(':');
    if (colon == std::string::npos || colon == 0) return false;
    std::string_view before(address.data(), colon);
    std::string_view after = std::string_view(address).substr(colon + 1);
    if (before.find('/') != std::string_view::npos || startsWith(after, "//")) return false;
    std::string hostPart = afterLastAt(before);
    if (hostPart.empty() || hostPart[0] == '-') return false;
    return !after.empty();
}

// Only finds words for a card and gives no permission: an address that allowedURL refuses can
// still have a host here.
std::optional<std::string> host(const std::string& address) {
    if (startsWith(address, "/") || startsWith(address, ".") || startsWith(lower(address), "file:"))
        return kLocalFolder;
    if (address.find("://") != std::string::npos) {
        auto parts = UriParts::parse(address);
        if (parts && parts->host && !parts->host->empty()) return *parts->host;
        return std::nullopt;
    }
    std::size_t colon = address.find(':');
    if (colon == std::string::npos) return std::nullopt;
    std::string last = afterLastAt(std::string_view(address.data(), colon));
    if (last.empty() || last.find('/') != std::string::npos) return std::nullopt;
    return last;
}

std::uint64_t treeBytes(const std::string& folder) {
    std::uint64_t sum = 0;
    std::error_code error;
    fs::recursive_directory_iterator walk(folder, fs::directory_options::none, error);
    if (error) return 0;
    for (; !error && walk != fs::recursive_directory_iterator(); walk.increment(error)) {
        struct stat status {};
        if (::lstat(walk->path().c_str(), &status) != 0 || !S_ISREG(status.st_mode)) continue;
        sum += static_cast<std::uint64_t>(status.st_size);
        // Past the limit the sum is no longer the full size, so it is good only for comparing with
        // kMaxTreeBytes.
        if (sum > kMaxTreeBytes) return sum;
    }
    return sum;
}

void dropLinks(const std::string& folder) {
    std::error_code error;
    std::vector<fs::path> links;
    fs::recursive_directory_iterator walk(folder, fs::directory_options::none, error);
    for (; !error && walk != fs::recursive_directory_iterator(); walk.increment(error)) {
        struct stat status {};
        if (::lstat(walk->path().c_str(), &status) == 0 && S_ISLNK(status.st_mode))
            links.push_back(walk->path());
    }
    // Unlinked only after the walk has ended, so the folders don't change under the iterator.
    for (const auto& link : links) ::unlink(link.c_str());
}

}  // namespace velmor::HoldChecks
