#pragma once
// The rows of a chat day: the user's bubble, an AI line with its speaker mark and Markdown words,
// the shape of a quiet line, and the message menu ("Copy", "Select text") every message carries. Text reaches
// Qt only as plain text or as the Markdown view's own runs, never as markup. Main thread.

#include <QFrame>
#include <QString>
#include <functional>
#include <optional>
#include <string>

#include "Velmor/chat/VelmorSelectText.h"
#include "Velmor/ui/InkText.h"

class QLabel;
class QToolButton;

namespace velmor {

class VelmorDocumentView;

namespace VelmorChatRows {

constexpr int kMaxWidth = 640;

struct MessageActions {
    std::function<void(const std::string&)> copy;
    VelmorSelectText* select = nullptr;
};

// Adds "Copy" and "Select text" as the widget's context menu and accessibility actions.
void addMessageMenu(QWidget* row, const MessageActions& actions, VelmorSelectText::Shown message);

// The user's words in their bubble. Words longer than kFoldLines lines or kFoldChars characters
// show their start and "…", with "Show all" under the bubble (and "Show less" once open), so a
// pasted page does not stand as one bubble thousands of lines high.
constexpr int kFoldLines = 24;
constexpr int kFoldChars = 2000;
QWidget* bubble(const std::string& text, QWidget* parent);
// The start that a long text shows folded; the whole text when it is short enough.
std::string foldedStart(const std::string& text);
// The dot and the word "Velmor" above every answer; `working` lights the dot.
QWidget* speaker(bool working, QWidget* parent);
// A quiet line's shape for inkLabel: wrapping, no wider than a row, squeezed when a row is short.
constexpr InkLabel kQuiet{.wrap = true, .yields = true, .maxWidth = kMaxWidth};
// The same, asking for the width of its words on one line.
constexpr InkLabel kPhrase{.wrap = true, .yields = true, .hugs = true, .maxWidth = kMaxWidth};
// A plain button in the title colour at 80 % with a solid underline.
QToolButton* underlined(const QString& text, double points, QWidget* parent);
// The AI's words as Markdown (dashes removed); links are reported through `link`.
VelmorDocumentView* words(const std::string& text, std::optional<std::string> fresh,
                          const std::function<void(const QString&)>& link, QWidget* parent);

}  // namespace VelmorChatRows
}  // namespace velmor
