#pragma once
// One note of a chat day, drawn by its kind and state: a card with a question and links (a
// standing order, a reminder card, a suggestion, a changed inbox note), a single quiet line, or a
// line with one link. Cards share one frame: a hairline on top, a title, the quoted words, quiet
// lines and a row of text links; a link that starts work shows its progress title and is disabled
// with its card's other link until the thread sets the outcome. Every link calls one thread
// operation with the note's id, or the settings action. Main thread.

#include <QWidget>
#include <functional>

#include "Velmor/chat/VelmorNote.h"

namespace velmor {

class VelmorThread;

namespace VelmorNoteCard {

struct Deps {
    // Opens the Settings page in the sheet ("Open Settings").
    std::function<void()> openSettings;
    // The manual's card, drawn by the settings views.
    std::function<QWidget*(QWidget* parent)> manualCard;
};

// The note's view; null only for a manual card without its maker.
QWidget* make(const VelmorNote& note, VelmorThread& thread, const Deps& services, QWidget* parent);

// The line a folded card leaves: `before`, the words shortened to 70 characters, in quotes.
std::string folded(const std::string& before, const std::string& words);
// What a folded suggestion was not: "forgotten", "set", "recorded" or "kept".
std::string foldedVerb(const std::string& kind);
// The reminder's headline, and whether the person's own wording shows under it.
std::string headline(const std::optional<std::string>& title, const std::string& text);
bool showsWording(const std::optional<std::string>& title, const std::string& text);

}  // namespace VelmorNoteCard
}  // namespace velmor
