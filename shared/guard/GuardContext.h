#pragma once
// The standing of one hosted session under which the guard rules judge its calls. Built fresh
// for each decision by whoever asks (the guard book, the guard hook, the hold check); the rules
// only read it. Places are absolute real paths.

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "shared/guard/CommandYes.h"
#include "shared/guard/GuardLocal.h"

namespace velmor {

struct GuardContext {
    std::vector<std::string> denied;       // nothing inside may be read, written or named
    std::vector<std::string> deniedWrite;  // closed to writing only
    std::optional<std::string> handIn;     // a talking run's hand-in folder decides alone
    std::string home;                      // what "~" and $HOME stand for
    std::vector<std::string> chosen;       // hosts reachable without a question ("*.x" covers x)
    std::set<std::string> received;        // normal web addresses the session was given
    std::vector<CommandYes> yeses;
    bool bypassFeel = false;  // a call with nothing against it is allowed, not passed on
    std::set<std::string> askServers;
    std::vector<std::string> writeRoots;
    bool holdsPushes = false;
    std::optional<std::string> holdFolder;

    // The empty context, with the user's home folder.
    GuardContext();

    // What the guard hook decides with: the run's places and hand-in folder, the home folder.
    static GuardContext fromLocal(const GuardLocal& local);
};

// The user's home folder: the password database entry of the real user, else $HOME, else "/".
std::string guardHomeFolder();

}  // namespace velmor
