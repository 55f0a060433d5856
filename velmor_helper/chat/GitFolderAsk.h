#pragma once
// After each tool of an acting session, puts each git folder the tool made or changed (found by
// GitFolderLook below the session's write roots) to the person as code that runs later, on a card
// of the desk. Until they answer, the guard book refuses every call of the session, so it goes on
// only after the answer. On No the turn's safety copy goes back (`undo`), and a folder the copy
// did not bring back as it was stops being a git folder: its HEAD is set aside beside it, kept for
// the person, so that no later git command there runs what was planted.
//
// Made through make(); afterTool() runs on the session's strand, answers on the desk's threads;
// the look is guarded by its own lock.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "shared/cards/CardChoice.h"
#include "velmor_helper/claude/GitFolderLook.h"

namespace velmor {

class ApprovalCardDesk;
class SessionGuardBook;

class GitFolderAsk : public std::enable_shared_from_this<GitFolderAsk> {
public:
    static constexpr const char* kAside = "HEAD.velmor-held";
    static constexpr const char* kSettingsAside = "config.velmor-held";

    struct Deps {
        std::shared_ptr<SessionGuardBook> book;
        std::shared_ptr<ApprovalCardDesk> desk;
        // Taken when a card is raised, and run when the person says No to it: puts back the
        // session's newest safety copy as it was at the raise (none when no copy was made).
        std::function<std::function<void()>(const std::string& session)> undoer;
        std::function<void(const std::string& line)> say;
    };

    // Remembers the git folders below `roots` as they are now; says so when the look ran out of time.
    static std::shared_ptr<GitFolderAsk> make(Deps deps, std::string session, std::string project,
                                              std::vector<std::string> roots,
                                              std::chrono::milliseconds budget = GitFolderLook::kBudget);

    // The tool's name, or empty at a turn's end.
    void afterTool(const std::string& tool);
    void answered(const std::string& folder, CardChoice choice, const std::function<void()>& undo = {});

private:
    GitFolderAsk(Deps deps, std::string session, std::string project, std::vector<std::string> roots,
                 std::chrono::milliseconds budget);
    void raise(const std::vector<std::string>& folders, const std::string& tool);
    void say(const std::string& line) const;

    // Constant after construction.
    const Deps m_deps;
    const std::string m_session;
    const std::string m_project;

    std::mutex m_lock;  // guards m_look
    GitFolderLook m_look;
};

}  // namespace velmor
