#pragma once
// One finished chat message as a row: the user's pictures and words in their bubble at the
// trailing side (with why, under it, when it was not sent), or the AI's words under its speaker
// mark with the note, the steps and how long it took. The conversations of earlier versions are drawn with
// it. Main thread.

#include <QString>
#include <functional>
#include <optional>
#include <string>

#include "Velmor/chat/VelmorChatMessage.h"
#include "Velmor/chatview/VelmorChatMotion.h"
#include "Velmor/chatview/VelmorChatRows.h"

class QWidget;

namespace velmor::VelmorChatRow {

constexpr int kThumbSide = 56;

struct Deps {
    VelmorChatRows::MessageActions actions;
    std::function<void(const QString&)> link;
    // The folder the AI's links resolve against.
    std::function<std::optional<std::string>()> root;
    VelmorChatMotion::Reduce reduceMotion;
    // A message of the person's that was not sent goes again; none: no "Try again" under it.
    std::function<void()> sendAgain = nullptr;
    bool sendAgainHeld = false;  // "Try again" shows disabled: the message cannot go now
};

QWidget* make(const VelmorChatMessage& message, bool running, const Deps& deps, QWidget* parent = nullptr);
// A picture of a message as a square; a file that does not read shows a placeholder.
QWidget* thumb(const std::string& path, int side, QWidget* parent);
// What an empty reply says while it streams; absent once it has words or has ended.
std::optional<QString> waitingText(const VelmorChatMessage& message);
// How long the reply took, once it has ended and when it was timed.
std::optional<QString> took(const VelmorChatMessage& message);

}  // namespace velmor::VelmorChatRow
