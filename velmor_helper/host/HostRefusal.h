#pragma once
// Why the session host did not take a turn, each case with the one sentence the person reads.
// Failures of the record and kept-text files that are passed on as they are have a type of their
// own (HostFileError); HostFailure is either. Plain values.

#include <ostream>
#include <string>
#include <variant>

#include "shared/core/Status.h"

namespace velmor {

class HostRefusal {
public:
    enum class Case {
        dayCap,
        monthCap,
        sessionCap,
        noRoom,
        startsPerHour,
        startsPerDay,
        recordBroken,
        notSaved,
        notStarted,
        busy,
        placeBusy,
        stopped
    };

    static HostRefusal dayCap(double spent, double cap) { return amounts(Case::dayCap, spent, cap); }
    static HostRefusal monthCap(double spent, double cap) { return amounts(Case::monthCap, spent, cap); }
    static HostRefusal sessionCap(double spent, double cap) { return amounts(Case::sessionCap, spent, cap); }
    static HostRefusal noRoom(double spent, double cap) { return amounts(Case::noRoom, spent, cap); }
    static HostRefusal startsPerHour(int limit) { return count(Case::startsPerHour, limit); }
    static HostRefusal startsPerDay(int limit) { return count(Case::startsPerDay, limit); }
    static HostRefusal recordBroken(std::string why) { return text(Case::recordBroken, std::move(why)); }
    // The person's own words could not be kept; `cause` is the system's reason as an errno.
    static HostRefusal notSaved(int cause) {
        HostRefusal refusal(Case::notSaved);
        refusal.m_cause = cause;
        return refusal;
    }
    static HostRefusal notStarted(std::string why) { return text(Case::notStarted, std::move(why)); }
    static HostRefusal busy() { return HostRefusal(Case::busy); }
    static HostRefusal placeBusy() { return HostRefusal(Case::placeBusy); }
    static HostRefusal stopped() { return HostRefusal(Case::stopped); }

    Case kind() const { return m_case; }
    double spent() const { return m_spent; }
    double cap() const { return m_cap; }
    int limit() const { return m_limit; }
    int cause() const { return m_cause; }
    const std::string& why() const { return m_text; }
    // The sentence for the person.
    std::string description() const;
    bool operator==(const HostRefusal&) const = default;

private:
    explicit HostRefusal(Case kind) : m_case(kind) {}
    static HostRefusal amounts(Case kind, double spent, double cap) {
        HostRefusal refusal(kind);
        refusal.m_spent = spent;
        refusal.m_cap = cap;
        return refusal;
    }
    static HostRefusal count(Case kind, int limit) {
        HostRefusal refusal(kind);
        refusal.m_limit = limit;
        return refusal;
    }
    static HostRefusal text(Case kind, std::string why) {
        HostRefusal refusal(kind);
        refusal.m_text = std::move(why);
        return refusal;
    }

    Case m_case;
    double m_spent = 0;
    double m_cap = 0;
    int m_limit = 0;
    int m_cause = 0;
    std::string m_text;
};

// A record or kept-text file that could not be read or written, passed on unchanged.
struct HostFileError {
    Status failure;
    std::string description() const;
    bool operator==(const HostFileError&) const = default;
};

using HostFailure = std::variant<HostRefusal, HostFileError>;

std::string describe(const HostFailure& failure);

inline void PrintTo(const HostRefusal& refusal, std::ostream* out) {
    *out << refusal.description();
}

}  // namespace velmor
