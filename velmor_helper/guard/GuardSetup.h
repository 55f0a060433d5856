#pragma once
// The guard's standing of one hosted session as the chat host makes it before Claude Code runs;
// the guard book normalises it when the session is opened.

#include <optional>
#include <string>
#include <vector>

namespace velmor {

struct GuardSetup {
    std::vector<std::string> denied;
    std::vector<std::string> deniedWrite;
    std::optional<std::string> handIn;
    std::vector<std::string> chosen;  // hosts reachable without a question
    bool bypassFeel = false;
    std::string home;
    std::optional<std::string> project;  // names the project in the store; the folder safety copies save
    std::vector<std::string> writeRoots;
    bool holdsPushes = false;
    std::optional<std::string> holdFolder;
    // The background piece whose session this is: its cards and the person's allows on them outlive
    // the session and pass to the piece's next one.
    std::optional<std::string> piece;
    bool operator==(const GuardSetup&) const = default;
};

}  // namespace velmor
