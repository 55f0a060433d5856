/*
 * Checks what lies at a path with lstat, which looks at a link itself, and reads the text once
 * each check has passed; a refusal gives the first reason met.
 */
#include "Velmor/setup/GuardedText.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "shared/files/PrivateFiles.h"

namespace velmor {

GuardedText GuardedText::read(const std::string& path, std::size_t maxBytes) {
    GuardedText out;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        // A file that is not there is no refusal: kind keeps its default, Missing.
        if (errno == ENOENT) return out;
        out.kind = Kind::Refused;
        out.reason = std::string("it could not be looked at (") + std::strerror(errno) + ")";
        return out;
    }
    // Set ahead of the checks, so each early return below is a refusal; just the end sets Found.
    out.kind = Kind::Refused;
    if (S_ISLNK(st.st_mode)) {
        out.reason = "it is a link to another file, and Velmor does not follow it";
        return out;
    }
    if (!S_ISREG(st.st_mode)) {
        out.reason = "it is not a plain file";
        return out;
    }
    if (st.st_nlink != 1) {
        out.reason = "it has another name elsewhere (a hard link), and Velmor does not read through it";
        return out;
    }
    if (static_cast<std::size_t>(st.st_size) > maxBytes) {
        out.reason = "it is larger than " + std::to_string(maxBytes / 1024) + " KB";
        return out;
    }
    // The cap goes along again, as the file may have grown since lstat.
    auto read = readFileLimited(path, maxBytes);
    if (!read) {
        out.reason = "it could not be read";
        return out;
    }
    out.kind = Kind::Found;
    out.text = std::move(*read);
    return out;
}

}  // namespace velmor
