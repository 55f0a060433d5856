/*
 * Turns a session status into its word and back; the reverse lookup tries each status through the
 * first function, so the spellings stand in one place.
 */
#include "Velmor/board/SessionStatus.h"

namespace velmor {

std::string sessionStatusWord(SessionStatus s) {
    switch (s) {
        case SessionStatus::Working:
            return "working";
        case SessionStatus::Waiting:
            return "waiting";
        case SessionStatus::Finished:
            return "finished";
        case SessionStatus::Failed:
            return "failed";
        case SessionStatus::Idle:
            return "idle";
        case SessionStatus::Ended:
            return "ended";
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer.
    return "idle";
}

std::optional<SessionStatus> sessionStatusFromWord(std::string_view w) {
    for (SessionStatus s : {SessionStatus::Working, SessionStatus::Waiting, SessionStatus::Finished,
                            SessionStatus::Failed, SessionStatus::Idle, SessionStatus::Ended}) {
        if (sessionStatusWord(s) == w) return s;
    }
    return std::nullopt;
}

}  // namespace velmor
