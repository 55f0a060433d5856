#pragma once
// One Claude Code terminal session as the board keeps it, with the display helpers the cards,
// pages and notices read. A plain value compared field by field.

#include <optional>
#include <set>
#include <string>

#include "Velmor/board/BoardTime.h"
#include "Velmor/board/ClaudeHost.h"
#include "Velmor/board/SessionStatus.h"
#include "Velmor/board/ThreadActivity.h"
#include "Velmor/board/VelmorSessionChange.h"
#include "Velmor/board/VelmorSessionRun.h"

namespace velmor {

struct BoardSession {
    std::string id;
    std::string cwd;
    std::optional<std::string> title;
    std::optional<ClaudeHost> host;
    SessionStatus status = SessionStatus::Idle;
    ThreadActivity activity;
    std::optional<std::string> finalLine;
    std::optional<std::string> errorLine;
    BoardTime started{};
    std::optional<BoardTime> endedAt;
    std::set<std::string> changedFiles;
    bool fromAgentList = false;
    bool named = false;
    BoardTime updated{};
    bool ended = false;
    std::optional<VelmorSessionRun> lastRun;
    std::optional<VelmorSessionChange> lastChange;
    std::optional<BoardTime> lastWork;
    bool heardTurn = false;
    bool personTurn = false;
    std::optional<std::string> configDir;
    bool transcriptEnded = false;
    // Its Claude Code asks the person in its terminal, not on a card, until the session moves on.
    bool asksInTerminal = false;
    // The permission mode its last event that named one carried.
    std::optional<std::string> permissionMode;

    bool operator==(const BoardSession&) const = default;

    static BoardSession make(std::string id, std::string cwd, BoardTime now);

    // Short name: the title (even empty), else the folder's last component, else "Session".
    std::string name() const;
    std::string stateWord() const;
    // In auto mode Claude Code decides each tool call itself and asks Velmor nothing.
    bool decidesForItself() const { return permissionMode && *permissionMode == "auto"; }
    static constexpr const char* kDecidesForItself = "Decides for itself (auto mode)";
    // Name for lists and notices: a non-empty title, the prompt's first line, the folder, "Session".
    std::string displayName() const;
    std::string resultLine() const;
    std::optional<std::string> changedWords() const;
    static std::string doing(const ThreadStep& step);
};

}  // namespace velmor
