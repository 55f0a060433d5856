/*
 * Translates card kinds to their stored words and back by searching one small table in either
 * direction.
 */
#include "shared/chat/NoteKind.h"

#include <array>
#include <utility>

namespace velmor {

namespace {

// Keep the count equal to the rows: spare slots would be zero-filled, pairing Order with an empty
// name.
constexpr std::array<std::pair<NoteKind, std::string_view>, 7> kNoteKindNames{{
    {NoteKind::Order, "order"},
    {NoteKind::OrderRefused, "orderRefused"},
    {NoteKind::Reminder, "reminder"},
    {NoteKind::ReminderCard, "reminderCard"},
    {NoteKind::Notice, "notice"},
    {NoteKind::Project, "project"},
    {NoteKind::UnknownCard, "unknownCard"},
}};

}  // namespace

std::string_view noteKindName(NoteKind kind) {
    for (const auto& [k, name] : kNoteKindNames) {
        if (k == kind) return name;
    }
    return "unknownCard";
}

std::optional<NoteKind> noteKindFromName(std::string_view name) {
    for (const auto& [k, n] : kNoteKindNames) {
        if (n == name) return k;
    }
    // Matching is exact, including upper and lower case.
    return std::nullopt;
}

}  // namespace velmor
