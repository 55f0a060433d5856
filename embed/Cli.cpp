/*
 * Helpers the commands share for settings, error exit, file reading and argument parsing. The
 * readers and parsers return an empty optional on bad input and leave the decision to the caller;
 * fail() is the one that ends the process. Args shrinks as options are taken out, so what remains
 * after the last option is the command's own words.
 */
#include "embed/Cli.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "embed/Constants.h"
#include "shared/files/ProgramPlaces.h"
#include "shared/files/UniqueFd.h"

namespace velmor::embed {

// The default is set first, so unset or unparsable text leaves it in place. It has to run before
// anything reads ANN_FROM.
void readAnnFrom() {
    const char* raw = std::getenv("VELMOR_EMBED_ANN_FROM");
    ANN_FROM = kAnnFromDefault;
    if (!raw) return;
    if (auto v = parseInteger(raw)) ANN_FROM = *v;
}

// _Exit() runs no destructors and flushes no stdio buffers, so pending standard output is flushed
// here first.
void fail(std::string_view message, int status) {
    std::fflush(stdout);
    std::string line = "velmor-embed: ";
    line.append(message);
    line.push_back('\n');
    const char* p = line.data();
    size_t left = line.size();
    while (left > 0) {
        ssize_t n = ::write(STDERR_FILENO, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        p += n;
        left -= static_cast<size_t>(n);
    }
    std::_Exit(status);
}

std::string modelDir() {
    // A relative folder is joined to the current one, and an empty value means the current folder
    // itself.
    if (const char* set = std::getenv("VELMOR_EMBED_MODEL")) {
        std::string dir = set;
        if (!dir.empty() && dir[0] == '/') return dir;
        char cwd[4096];
        if (::getcwd(cwd, sizeof cwd)) return dir.empty() ? std::string(cwd) : std::string(cwd) + "/" + dir;
        return dir;
    }
    // The model sits beside the program (links resolved by the kernel).
    std::string own = ownFolder();
    return own.empty() ? std::string(".") : own;
}

std::string json(std::string_view text) {
    std::string dumped;
    try {
        // dump() throws on invalid UTF-8. It leaves "/" unescaped, so the loop below adds each
        // backslash exactly once.
        dumped = nlohmann::json(std::string(text)).dump();
    } catch (const nlohmann::json::exception&) {
        return "\"\"";
    }
    std::string out;
    out.reserve(dumped.size() + 8);
    for (char c : dumped) {
        if (c == '/') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

std::optional<std::string> readWholeFile(const std::string& path, size_t limit) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::nullopt;
    // The checks use the open descriptor, so they describe the very file that is read even if the
    // path changes meanwhile.
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > limit)
        return std::nullopt;
    // Read straight into room for the whole file, and a byte more to see its end: grown a piece
    // at a time, a vocabulary of megabytes was copied a dozen times over. A file that grew since
    // is still read whole, up to the limit.
    std::string out(static_cast<size_t>(st.st_size) + 1, '\0');
    // One byte beyond the limit is enough to notice a file that is too large; the test keeps limit
    // + 1 from wrapping to zero.
    const size_t room = limit < SIZE_MAX ? limit + 1 : limit;
    size_t have = 0;
    while (true) {
        if (have == out.size()) out.resize(std::min(out.size() * 2, room));
        ssize_t n = ::read(fd.get(), out.data() + have, out.size() - have);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        have += static_cast<size_t>(n);
        if (have > limit) return std::nullopt;
    }
    out.resize(have);
    return out;
}

std::optional<long long> parseInteger(std::string_view text) {
    if (text.empty()) return std::nullopt;
    size_t i = 0;
    bool negative = false;
    if (text[0] == '+' || text[0] == '-') {
        negative = text[0] == '-';
        i = 1;
    }
    if (i == text.size()) return std::nullopt;
    unsigned long long v = 0;
    for (; i < text.size(); ++i) {
        char c = text[i];
        if (c < '0' || c > '9') return std::nullopt;
        // Tests before multiplying, so v cannot pass INT64_MAX: after 922337203685477580 a final 7
        // fits and an 8 is refused. The sign is applied later, so the lowest 64-bit value is
        // refused too.
        if (v > (static_cast<unsigned long long>(INT64_MAX) - (c - '0')) / 10) return std::nullopt;
        v = v * 10 + static_cast<unsigned>(c - '0');
    }
    long long s = static_cast<long long>(v);
    return negative ? -s : s;
}

bool Args::flag(std::string_view name) {
    auto it = std::find(m_words.begin(), m_words.end(), name);
    if (it == m_words.end()) return false;
    m_words.erase(it);
    return true;
}

std::optional<std::string> Args::value(std::string_view name) {
    auto it = std::find(m_words.begin(), m_words.end(), name);
    if (it == m_words.end() || it + 1 == m_words.end()) return std::nullopt;
    // The next element is taken whatever it looks like, even another option's name.
    std::string v = *(it + 1);
    m_words.erase(it, it + 2);
    return v;
}

// The list must not be empty; callers test empty() first.
std::string Args::takeFront() {
    std::string w = m_words.front();
    m_words.erase(m_words.begin());
    return w;
}

}  // namespace velmor::embed
