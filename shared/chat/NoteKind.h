#pragma once
// What a kept chat card is, in the folder's card file. Under "kind": "order", "orderRefused",
// "reminder", "reminderCard", "notice", "project", "unknownCard". A record of any other kind is
// dropped when the file is read.

#include <optional>
#include <string_view>

namespace velmor {

enum class NoteKind { Order, OrderRefused, Reminder, ReminderCard, Notice, Project, UnknownCard };

std::string_view noteKindName(NoteKind kind);
std::optional<NoteKind> noteKindFromName(std::string_view name);

}  // namespace velmor
