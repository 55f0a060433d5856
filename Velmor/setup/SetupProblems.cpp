/*
 * Turns the known facts into the lines the setup shows, each with a long and a short title for its
 * action and the Fix behind it. lines() adds them in a fixed order: unread settings, helper,
 * folder access, open questions, tools, keyring, notifications. The checks do not depend on one
 * another, except that the helper gives one line at most and that helperOnly stops after it.
 */
#include "Velmor/setup/SetupProblems.h"

#include "Velmor/core/VelmorRemoved.h"

namespace velmor {

std::optional<std::string> SetupProblems::questionsLine(const Facts& f) {
    // No line before Getting started is finished, without a chosen folder or in the demo.
    if (!f.finished || !f.folderChosen || f.isDemo) return std::nullopt;
    // The two answers give four cases: both given, no line; about you alone, the work question;
    // neither, both questions; work computer alone, the closing line on the name.
    if (f.youDone) {
        if (f.workComputerAnswered) return std::nullopt;
        return "One question is still open: is this a work computer? Until you answer, Velmor treats it as "
               "one "
               "(health, money and family are kept out).";
    }
    if (!f.workComputerAnswered)
        return "Two questions from Getting started are still open: about you, and whether this is a work "
               "computer. "
               "Until you answer, Velmor treats this computer as a work computer.";
    return "The questions about you were skipped in Getting started, so Velmor does not know your name or "
           "how you "
           "like to be written to.";
}

std::vector<SetupProblems::Line> SetupProblems::lines(const Facts& f, bool helperOnly) {
    std::vector<Line> out;
    // First and on every view: until it is answered nothing else is set up.
    if (f.settingsUnread)
        out.push_back({*f.settingsUnread, "Start from Defaults", "Start", Fix::StartFromDefaults});
    // One chain, so a removed helper hides the offers to install or update it.
    if (f.helper.removed) {
        out.push_back({std::string(removed::kTitle) + ". " + removed::kExplanation, removed::kQuit, "Quit",
                       Fix::QuitVelmor});
    } else if (!f.chatInstalled) {
        out.push_back(
            {"Velmor's helper is not installed, so nothing can run yet: no Today, no jobs, no chat.",
             "Install the Helper…", "Install…", Fix::InstallHelper});
    } else if (f.helper.kind == VelmorHelperState::Kind::NeedsUpdate) {
        out.push_back({f.helperLine.value_or("Velmor's helper needs updating."), "Update the Helper…",
                       "Update…", Fix::InstallHelper});
    }
    if (helperOnly) return out;
    if (f.grantNotKept && f.folderChosen && !f.isDemo) {
        out.push_back(
            {"Velmor could not keep its access to your folder, so after Velmor quits you will have to "
             "choose it again.",
             "Choose It Again…", "Choose…", Fix::ChooseFolder});
    }
    if (auto q = questionsLine(f)) out.push_back({*q, "Answer Them…", "Answer…", Fix::AnswerQuestions});
    if (!f.missingTools.empty()) {
        std::string names;
        for (std::size_t i = 0; i < f.missingTools.size(); ++i) {
            // Joins with commas and a last "and": one tool gives "a", two give "a and b", three
            // give "a, b and c".
            if (i) names += i + 1 == f.missingTools.size() ? " and " : ", ";
            names += f.missingTools[i];
        }
        std::string packages;
        // The space stands before each name, so the list joins straight onto "install" in the
        // command.
        for (const auto& tool : f.missingTools) packages += " " + tool;
        out.push_back({"Claude Code needs " + names +
                           " to work in its own sandbox, so acting runs fail until " +
                           "it is installed: sudo apt install" + packages + ".",
                       "Check Again", "Check", Fix::InstallTools});
    }
    // An answer not yet known differs from false, so it gives no line; the notification test below
    // works alike.
    if (f.keyRoute && f.keyringAnswers == false) {
        out.push_back(
            {"No keyring answered, so Velmor cannot keep or read the key of your AI route. Unlock your "
             "keyring (or install gnome-keyring or KWallet), or pick a route without a key.",
             "Check Again", "Check", Fix::OpenKeyring});
    }
    if (f.noticeServer == false) {
        out.push_back(
            {"No notification server is running, so reminders cannot pop up outside the island. Start "
             "your desktop's notifications (for example dunst or your desktop's own).",
             "Check Again", "Check", Fix::NoticeServer});
    }
    return out;
}

}  // namespace velmor
