#pragma once
// One recorded line of a chat day, drawn by who wrote it and in which lane: the AI's answer
// (with the sources it drew on), its working line, a line the user saved, a read-back on a
// report, or the user's bubble. Every row carries "Copy", "Select text", "Forget" and, for a
// working line handed over from a project, "Open in a terminal". Main thread.

#include <QWidget>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "Velmor/chatview/VelmorChatRows.h"
#include "Velmor/chatview/VelmorHowDoIKnow.h"
#include "Velmor/runner/VelmorEntry.h"

namespace velmor {

class VelmorAgentChat;
class VelmorThread;

namespace VelmorEntryView {

enum class Kind { Answer, Work, Saved, ReadBack, User };

struct Deps {
    VelmorChatRows::MessageActions actions{};
    std::function<void(const QString&)> link = nullptr;
    std::function<std::optional<std::string>()> root = nullptr;
    VelmorThread* thread = nullptr;    // Forget
    VelmorAgentChat* agent = nullptr;  // Open in a terminal
    VelmorHowDoIKnow::Deps sources{};
};

Kind kind(const VelmorEntry& entry);
QWidget* make(const VelmorEntry& entry, const Deps& deps, QWidget* parent = nullptr);
// The user's words in their bubble at the trailing side; also the live turn's line.
QWidget* userRow(const std::string& text, QWidget* parent = nullptr);

// The text on one line (line breaks joined by one space, empty lines dropped), cut to n - 1
// characters and "…" when longer than n.
std::string shorten(const std::string& text, std::size_t n);
// The report's name from its path, without a ".md" of any case.
std::string reportName(const std::string& path);
std::string readBackWords(const std::string& report, const std::string& words);

}  // namespace VelmorEntryView
}  // namespace velmor
