#pragma once
// How a turn ended: the agent session it ran in, why it ended, and the whole reply text. The
// reason `failed` carries one sentence that says why. A plain value.

#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "shared/agent/SessionID.h"

namespace velmor {

struct TurnEnd {
    class Reason {
    public:
        enum class Case { failed, done, brake, stopped };

        static Reason failed(std::string why) { return Reason(Case::failed, std::move(why)); }
        static Reason done() { return Reason(Case::done); }
        // A spending or time limit ended the turn.
        static Reason brake() { return Reason(Case::brake); }
        // The person or the host stopped the session.
        static Reason stopped() { return Reason(Case::stopped); }

        Case kind() const { return m_case; }
        // The sentence of `failed`; empty for the other cases.
        const std::string& why() const { return m_why; }
        std::string_view caseName() const;
        bool operator==(const Reason&) const = default;

    private:
        explicit Reason(Case kind, std::string why = {}) : m_case(kind), m_why(std::move(why)) {}
        Case m_case;
        std::string m_why;
    };

    std::optional<SessionID> session;
    Reason reason = Reason::done();
    std::string finalText;
    bool operator==(const TurnEnd&) const = default;
};

inline std::string_view TurnEnd::Reason::caseName() const {
    switch (m_case) {
        case Case::failed:
            return "failed";
        case Case::done:
            return "done";
        case Case::brake:
            return "brake";
        case Case::stopped:
            return "stopped";
    }
    return "failed";
}

// Readable test output: "failed: why", "done", … .
inline void PrintTo(const TurnEnd::Reason& reason, std::ostream* out) {
    *out << reason.caseName();
    if (!reason.why().empty()) *out << ": " << reason.why();
}

inline void PrintTo(const TurnEnd& end, std::ostream* out) {
    *out << "TurnEnd(" << (end.session ? end.session->rawValue : "-") << ", ";
    PrintTo(end.reason, out);
    *out << ", \"" << end.finalText << "\")";
}

}  // namespace velmor
