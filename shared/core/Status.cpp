/*
 * Turns an errno value into a Status kind with the system's own wording appended, and renders a
 * Status as one line of text.
 */
#include "shared/core/Status.h"

#include <cerrno>
#include <cstring>

namespace velmor {

// ENOTDIR counts as not found, since a path through a plain file names no entry. ELOOP, which an
// open with O_NOFOLLOW gives for a link, counts as denied.
Status Status::fromErrno(int err, const std::string& what) {
    std::string text = what + ": " + std::strerror(err);
    switch (err) {
        case ENOENT:
        case ENOTDIR:
            return notFound(std::move(text));
        case EACCES:
        case EPERM:
        case ELOOP:
            return denied(std::move(text));
        default:
            return io(std::move(text));
    }
}

std::string Status::toString() const {
    const char* name = "ok";
    switch (m_code) {
        case Code::Ok:
            // Returns early because an ok status has no reason to put after a colon.
            return "ok";
        case Code::NotFound:
            name = "not found";
            break;
        case Code::Corrupt:
            name = "corrupt";
            break;
        case Code::Io:
            name = "i/o error";
            break;
        case Code::Denied:
            name = "denied";
            break;
        case Code::Invalid:
            name = "invalid";
            break;
        case Code::TooLarge:
            name = "too large";
            break;
        case Code::Closed:
            name = "closed";
            break;
        case Code::TimedOut:
            name = "timed out";
            break;
    }
    return std::string(name) + ": " + m_message;
}

}  // namespace velmor
