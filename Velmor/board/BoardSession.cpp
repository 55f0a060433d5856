/*
 * Turns the fields of a session into the short English texts shown for it, such as its name, its
 * state and the outcome of its last turn. A session starts from make(), and the other functions
 * here only read it, so a text changes only when a field does. Both displayName() and resultLine()
 * pass the stored prompt through BoardPayload::promptLine and move on to their next choice when
 * that gives no line. While a session works, resultLine() hands its newest open step to doing(),
 * which rewords it.
 */
#include "Velmor/board/BoardSession.h"

#include "Velmor/board/BoardPayload.h"
#include "Velmor/board/BoardText.h"
#include "Velmor/board/Graphemes.h"

namespace velmor {

BoardSession BoardSession::make(std::string id, std::string cwd, BoardTime now) {
    BoardSession s;
    s.id = std::move(id);
    s.cwd = std::move(cwd);
    s.started = now;
    s.updated = now;
    return s;
}

std::string BoardSession::name() const {
    if (title) return *title;
    std::string last = BoardText::lastPathComponent(cwd);
    return last.empty() ? "Session" : last;
}

// `ended` is a flag apart from the status, so a session can read as "Working, ended". Only the
// Ended status ignores the flag.
std::string BoardSession::stateWord() const {
    switch (status) {
        case SessionStatus::Working:
            return ended ? "Working, ended" : "Working";
        case SessionStatus::Waiting:
            return ended ? "Needs you, ended" : "Needs you";
        case SessionStatus::Finished:
            return ended ? "Finished, ended" : "Replied";
        case SessionStatus::Failed:
            return ended ? "Stopped on an error, ended" : "Stopped on an error";
        case SessionStatus::Idle:
            return ended ? "Idle, ended" : "Idle";
        case SessionStatus::Ended:
            return "Ended";
    }
    return "Idle";
}

std::string BoardSession::displayName() const {
    if (title && !title->empty()) return *title;
    if (activity.prompt) {
        // The prompt comes before the folder here, cut to 70 characters because it can be far
        // longer than a title.
        if (auto line = BoardPayload::promptLine(*activity.prompt)) return Graphemes::cut(*line, 70);
    }
    std::string last = BoardText::lastPathComponent(cwd);
    if (!last.empty()) return last;
    return "Session";
}

// Null stands for no changed files, so callers must test the result or know that the set is not
// empty.
std::optional<std::string> BoardSession::changedWords() const {
    if (changedFiles.empty()) return std::nullopt;
    std::size_t n = changedFiles.size();
    return std::to_string(n) + " file" + (n == 1 ? "" : "s") + " changed";
}

std::string BoardSession::resultLine() const {
    switch (status) {
        case SessionStatus::Working:
            // Only the last step counts: once it is done nothing is known to be running, and the
            // session reads as "Thinking" until another step opens.
            if (!activity.steps.empty() && !activity.steps.back().done) return doing(activity.steps.back());
            return "Thinking";
        case SessionStatus::Waiting:
            return asksInTerminal ? "Waits for your answer in its terminal" : "Waits for your answer";
        case SessionStatus::Finished:
            if (finalLine) return *finalLine;
            // A run that did not succeed is passed over, so the line falls back to the changed
            // files or to "Replied."
            if (lastRun && lastRun->ok == true) return "Ran " + lastRun->command;
            if (changedFiles.empty()) return "Replied.";
            // The dereference relies on the check just above, since changedWords() is null only
            // for an empty set.
            return *changedWords();
        case SessionStatus::Failed:
            if (errorLine) return *errorLine;
            // Walks backwards so that the newest failed step is named, not the first one.
            for (auto it = activity.steps.rbegin(); it != activity.steps.rend(); ++it)
                if (it->failed) return "Failed at: " + it->text;
            return "Stopped on an error.";
        case SessionStatus::Idle:
        case SessionStatus::Ended:
            if (activity.prompt) {
                if (auto line = BoardPayload::promptLine(*activity.prompt)) return *line;
            }
            return "Nothing asked yet";
    }
    return "";
}

// Rewords a step from "label · detail" into what is happening now: "Reads · a.cpp" splits into
// "Reads" and "a.cpp" and becomes "Reading a.cpp". A text without the separator is returned as it
// is.
std::string BoardSession::doing(const ThreadStep& step) {
    static const std::string kSep = " \u00b7 ";
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        std::size_t at = step.text.find(kSep, start);
        if (at == std::string::npos) {
            parts.push_back(step.text.substr(start));
            break;
        }
        parts.push_back(step.text.substr(start, at - start));
        start = at + kSep.size();
    }
    if (parts.size() < 2) return step.text;
    // Joined with the same separator, so a detail that holds one itself survives: "Reads · a · b"
    // keeps "a · b".
    std::string rest = BoardText::join(std::vector<std::string>(parts.begin() + 1, parts.end()), kSep);
    if (step.kind == StepKind::Run) return rest;
    static const std::pair<const char*, const char*> kWords[] = {{"Reads", "Reading"},
                                                                 {"Writes", "Writing"},
                                                                 {"Edits", "Editing"},
                                                                 {"Searches", "Searching"},
                                                                 {"Fetches", "Fetching"},
                                                                 {"Lists", "Listing"},
                                                                 {"Searches the web", "Searching the web"}};
    // The whole label must match, so "Searches" does not catch "Searches the web". An unlisted
    // label leaves the step's text unchanged.
    for (const auto& [label, word] : kWords)
        if (parts[0] == label) return std::string(word) + " " + rest;
    return step.text;
}

}  // namespace velmor
