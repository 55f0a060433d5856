/*
 * Turns a refusal held as data into the sentence shown to the person. The stored case picks the
 * wording, and only the fields that case's factory filled are read: the two amounts, the limit,
 * the errno or the text. describe() takes either kind of HostFailure and passes it to the
 * description() of the type it holds.
 */
#include "velmor_helper/host/HostRefusal.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace velmor {
namespace {

// The format must hold exactly two floating-point conversions, spent first and cap second. Amounts
// are rounded to cents, so 4.999 of 5 reads "$5.00 of $5.00". Text beyond 255 characters would be
// cut off, not overrun.
std::string money(const char* format, double spent, double cap) {
    char text[256];
    std::snprintf(text, sizeof text, format, spent, cap);
    return text;
}

// The system's reason in words a person knows.
std::string notSavedCause(int cause) {
    switch (cause) {
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
            return "the disk is full";
        case EACCES:
        case EPERM:
            return "Velmor may not write to its chat folder";
        case EROFS:
            return "the disk can only be read";
        case EIO:
            return "the disk reported an error";
        default:
            // An errno without wording of its own keeps the system's text in brackets, so the
            // cause can still be told.
            return std::string("the file could not be written (") + std::strerror(cause) + ")";
    }
}

}  // namespace

std::string HostRefusal::description() const {
    switch (m_case) {
        case Case::dayCap:
            return money("Velmor's count of its own sessions has reached today's limit ($%.2f of $%.2f).",
                         m_spent, m_cap);
        case Case::monthCap:
            return money(
                "Velmor's count of its own sessions has reached this month's limit ($%.2f of $%.2f).",
                m_spent, m_cap);
        case Case::sessionCap:
            return money("This conversation has reached its own limit ($%.2f of $%.2f).", m_spent, m_cap);
        case Case::noRoom:
            return money(
                "Too little of your limit is left for another session now ($%.2f of $%.2f counted, with what "
                "running sessions may still use).",
                m_spent, m_cap);
        // The number shown is the limit itself, not a count of starts.
        case Case::startsPerHour:
            return "Velmor has started " + std::to_string(m_limit) +
                   " sessions in the last hour, your limit.";
        case Case::startsPerDay:
            return "Velmor has started " + std::to_string(m_limit) +
                   " sessions in the last 24 hours, your limit.";
        case Case::recordBroken:
            return "Velmor cannot keep its record of what was spent, so it starts nothing: " + m_text;
        case Case::notSaved:
            return "Velmor could not save this message: " + notSavedCause(m_cause) + ".";
        case Case::notStarted:
            return "Your AI did not start: " + m_text;
        case Case::busy:
            return "This conversation is still answering.";
        case Case::placeBusy:
            return "Another conversation is answering in this place; this one waits for it.";
        case Case::stopped:
            return "Stopped.";
    }
    // Reached only if m_case holds a value outside the enumerators, since every case above
    // returns.
    return "Stopped.";
}

std::string HostFileError::description() const {
    return "the kept text: " + failure.message();
}

// get_if gives null when the variant holds the other type, so the get below then finds a
// HostFileError.
std::string describe(const HostFailure& failure) {
    if (auto* refusal = std::get_if<HostRefusal>(&failure)) return refusal->description();
    return std::get<HostFileError>(failure).description();
}

}  // namespace velmor
