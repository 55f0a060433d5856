#pragma once
// How starting a run or sending a turn fails. `startFailed` carries one sentence that says why;
// `notSignedIn`, `powerMissing` and `notInstalled` are raised by no component today but are
// accepted by every consumer. Equal when case and payload are equal.

#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "shared/agent/AgentPower.h"

namespace velmor {

class AgentSeamError {
public:
    enum class Case { notSignedIn, powerMissing, startFailed, notInstalled, hookupMissing, busy };

    static AgentSeamError notSignedIn(std::string text) {
        return AgentSeamError(Case::notSignedIn, std::move(text));
    }
    static AgentSeamError powerMissing(AgentPower power) {
        AgentSeamError error(Case::powerMissing);
        error.m_power = power;
        return error;
    }
    static AgentSeamError startFailed(std::string why) {
        return AgentSeamError(Case::startFailed, std::move(why));
    }
    static AgentSeamError notInstalled() { return AgentSeamError(Case::notInstalled); }
    static AgentSeamError hookupMissing() { return AgentSeamError(Case::hookupMissing); }
    static AgentSeamError busy() { return AgentSeamError(Case::busy); }

    Case kind() const { return m_case; }
    // The text of notSignedIn and startFailed; empty otherwise.
    const std::string& text() const { return m_text; }
    // Set for powerMissing only.
    std::optional<AgentPower> power() const { return m_power; }
    std::string_view caseName() const;
    // "startFailed: <why>" and the like, for logs and test output.
    std::string description() const;

    bool operator==(const AgentSeamError&) const = default;

private:
    explicit AgentSeamError(Case kind, std::string text = {}) : m_case(kind), m_text(std::move(text)) {}

    Case m_case;
    std::string m_text;
    std::optional<AgentPower> m_power;
};

inline void PrintTo(const AgentSeamError& error, std::ostream* out) {
    *out << error.description();
}

}  // namespace velmor
