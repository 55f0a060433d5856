/*
 * Watches a session's folders for git folders that appear or change while tools run, and puts each
 * one to the person as a card. A first look records the starting state, and a further look after
 * each tool yields the folders to ask about. A No runs the undo taken when the card was raised,
 * then disables the folder if it still differs from the start. Looks are made under one lock,
 * which is released before cards are raised.
 */
#include "velmor_helper/chat/GitFolderAsk.h"

#include <cerrno>
#include <cstdio>
#include <utility>

#include "velmor_helper/guard/ApprovalCardDesk.h"
#include "velmor_helper/guard/GuardRules.h"
#include "velmor_helper/guard/SessionGuardBook.h"

namespace velmor {

std::shared_ptr<GitFolderAsk> GitFolderAsk::make(Deps deps, std::string session, std::string project,
                                                 std::vector<std::string> roots,
                                                 std::chrono::milliseconds budget) {
    // The object has to be owned by a shared_ptr before any card is raised, because raising takes
    // a weak pointer from it.
    std::shared_ptr<GitFolderAsk> ask(
        new GitFolderAsk(std::move(deps), std::move(session), std::move(project), std::move(roots), budget));
    GitFolderLook::Found begun;
    {
        std::lock_guard hold(ask->m_lock);
        // Folders found by this first look raise no cards; they are what later looks are measured
        // against.
        begun = ask->m_look.begin();
    }
    if (begun.stoppedEarly)
        ask->say("the look for git folders ran out of time after " + std::to_string(begun.looked) +
                 " folders; git folders in the others are asked about as new when they are reached");
    return ask;
}

GitFolderAsk::GitFolderAsk(Deps deps, std::string session, std::string project,
                           std::vector<std::string> roots, std::chrono::milliseconds budget)
    : m_deps(std::move(deps)),
      m_session(std::move(session)),
      m_project(std::move(project)),
      m_look(std::move(roots), budget) {}

void GitFolderAsk::say(const std::string& line) const {
    // The first eight characters of the session tell its lines apart in the log. Without a say
    // function the line is dropped.
    if (m_deps.say) m_deps.say("git look " + m_session.substr(0, 8) + ": " + line);
}

void GitFolderAsk::afterTool(const std::string& tool) {
    GitFolderLook::Found found;
    {
        std::lock_guard hold(m_lock);
        found = m_look.look();
    }
    if (found.stoppedEarly)
        say("the look ran out of time after " + std::to_string(found.looked) +
            " folders; the rest is looked at after the next tool");
    // Called with the lock released: when the desk has no room, the answer is handled within this
    // call and takes the same lock.
    raise(found.folders, tool);
}

void GitFolderAsk::raise(const std::vector<std::string>& folders, const std::string& tool) {
    std::weak_ptr<GitFolderAsk> weak = weak_from_this();
    for (const auto& folder : folders) {
        say("a git folder was made or changed" + (tool.empty() ? std::string() : " by " + tool));
        CardFacts card;
        card.session = m_session;
        card.folder = m_project;
        card.kind = CardKind::CodeRunsLater;
        // A folder asked about again after an undo comes with no tool name, so its card falls back
        // to this one.
        card.tool = tool.empty() ? std::string("Bash") : tool;
        // The folder's name is the AI's text.
        card.detail = ApprovalCardDesk::bounded(folder + "/").first;
        card.choices = {CardChoice::Once, CardChoice::No};
        card.asked = std::chrono::system_clock::now();
        // Fetched now and kept with the card, so a later No runs the undo that belonged to this
        // moment, not one from a tool that ran since.
        std::function<void()> undo = m_deps.undoer ? m_deps.undoer(m_session) : std::function<void()>();
        // Set before the card goes up; an answer arriving at once clears it, and setting it
        // afterwards would leave the session waiting.
        m_deps.book->waitForPerson(m_session, true);
        // The card holds only a weak pointer, so an open card does not keep this object alive. An
        // answer that comes after it is gone does nothing.
        auto raised = m_deps.desk->raiseFound(card, [weak, folder, undo](CardChoice choice) {
            if (auto self = weak.lock()) self->answered(folder, choice, undo);
        });
        // No room for one more card: the safe side, as if the person said No.
        if (!raised) answered(folder, CardChoice::No, undo);
    }
}

void GitFolderAsk::answered(const std::string& folder, CardChoice choice, const std::function<void()>& undo) {
    std::vector<std::string> again;
    std::string line = "the person let a git folder stay as the tool left it";
    if (choice == CardChoice::No) {
        // The undo runs before the lock is taken and before the folder is examined, so the checks
        // below see what it left behind.
        if (undo) undo();
        std::lock_guard hold(m_lock);
        line = "the person said no to a git folder; the safety copy went back";
        auto before = m_look.printAtBegin(folder);
        // A folder the undo removed, or brought back to its starting print, is left alone. One
        // that was not there at the start, or still differs from it, is disabled.
        if (GuardRules::looksLikeGitFolder(folder) && (!before || GitFolderLook::print(folder) != *before)) {
            const std::string aside = folder + "/" + kAside;
            // Git does not accept a folder without HEAD as a repository. Renaming stops its use
            // while keeping the contents.
            if (::rename((folder + "/HEAD").c_str(), aside.c_str()) == 0)
                line += " and its HEAD was set aside as " + aside;
            else
                line += " but its HEAD could not be set aside: errno " + std::to_string(errno);
            // Its settings too: a git started in the moment before it stops taking the folder for
            // one would still run what they name.
            const std::string settingsAside = folder + "/" + kSettingsAside;
            if (::rename((folder + "/config").c_str(), settingsAside.c_str()) == 0)
                line += ", and its settings as " + settingsAside;
            else if (errno != ENOENT)
                line += ", but its settings could not be set aside: errno " + std::to_string(errno);
        }
        // What the undo put back is the state from here on; what is still changed from the start
        // came from elsewhere meanwhile and is asked about in turn.
        for (const auto& other : m_look.look().folders)
            if (m_look.printAtBegin(other) != GitFolderLook::print(other)) again.push_back(other);
    }
    // Runs after the lock's scope has ended, since raising may come straight back into this
    // method. When the person let the folder stay, the list is empty and no card follows.
    raise(again, "");
    m_deps.book->waitForPerson(m_session, false);
    say(line);
}

}  // namespace velmor
