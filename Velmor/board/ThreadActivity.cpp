/*
 * Keeps the record of one session's current turn and turns it into JSON and back. A prompt or a
 * first tool step opens a turn, started adds steps, finished, failed and note fill in the newest
 * fitting step of a tool, and ended closes the turn. Steps are found by tool name, not by id, and
 * note looks only at closed steps, so finished or failed must come before it. The counters cover
 * the whole turn, even after old steps have been dropped.
 */
#include "Velmor/board/ThreadActivity.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>
#include <nlohmann/json.hpp>

#include "Velmor/board/BoardText.h"
#include "Velmor/board/Graphemes.h"
#include "shared/json/RecordCoding.h"
#include "shared/time/WireDate.h"

namespace velmor {

namespace {

// Returns a pointer into steps, valid only until the vector changes. With two open Bash steps the
// later one is taken first; with no match the result is null.
ThreadStep* newestOf(std::vector<ThreadStep>& steps, const std::string& tool, bool done) {
    for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
        if (it->tool == tool && it->done == done) return &*it;
    }
    return nullptr;
}

}  // namespace

std::optional<std::string> ThreadActivity::accepted(std::string_view text) {
    std::string trimmed = BoardText::trimmed(text, true);
    if (trimmed.empty() || isBackground(trimmed)) return std::nullopt;
    return Graphemes::prefix(trimmed, kMaxPromptChars);
}

void ThreadActivity::openTurn(BoardTime now) {
    turnStarted = now;
    turnEnded.reset();
    steps.clear();
    // nextId isn't reset, so step ids go on rising from turn to turn; the prompt stays as well.
    stepCount = editCount = failCount = 0;
    seenKinds.clear();
}

void ThreadActivity::begin(std::string_view text, BoardTime now) {
    // A background or empty text still opens a turn but leaves the earlier prompt in place.
    if (auto p = accepted(text)) prompt = std::move(*p);
    openTurn(now);
}

void ThreadActivity::started(const std::string& tool, const std::string& label, BoardTime now, bool helper) {
    bool counted = true;
    // A helper's step after the turn has ended joins the finished turn's list without being
    // counted; any other step at that point opens a new turn.
    if (helper && turnEnded)
        counted = false;
    else if (!turnStarted || turnEnded)
        openTurn(now);
    ThreadStep step;
    step.id = nextId++;
    step.tool = tool;
    step.kind = stepKindOf(tool);
    step.text = label;
    StepKind kind = step.kind;
    steps.push_back(std::move(step));
    // The 41st step pushes out the first, while stepCount goes on to 41.
    if (steps.size() > kMaxSteps) steps.erase(steps.begin(), steps.begin() + (steps.size() - kMaxSteps));
    if (counted) {
        ++stepCount;
        seenKinds.insert(kind);
    }
}

void ThreadActivity::finished(const std::string& tool, std::int64_t added, std::int64_t removed) {
    ThreadStep* s = newestOf(steps, tool, false);
    if (!s) return;
    s->done = true;
    s->added = added;
    s->removed = removed;
    if (s->kind == StepKind::Edit && !turnEnded) ++editCount;
}

void ThreadActivity::failed(const std::string& tool, bool helper) {
    // Counts even when no open step matches. A helper's failure after the end of the turn is left
    // out.
    if (!helper || !turnEnded) ++failCount;
    if (ThreadStep* s = newestOf(steps, tool, false)) {
        s->done = true;
        s->failed = true;
    }
}

void ThreadActivity::note(const std::string& tool, const std::vector<std::string>& detail) {
    if (detail.empty()) return;
    ThreadStep* s = newestOf(steps, tool, true);
    if (!s) return;
    // Only a closed step can take detail, and of 20 lines the first 12 are kept.
    std::size_t n = std::min(detail.size(), kMaxDetailLines);
    s->detail = std::vector<std::string>(detail.begin(), detail.begin() + n);
}

void ThreadActivity::ended(BoardTime now) {
    if (!turnStarted) turnStarted = now;
    turnEnded = now;
    // Once these steps are closed, a result that arrives late finds none of them open and can't
    // change them.
    for (ThreadStep& s : steps) s.done = true;
}

void ThreadActivity::remember(std::string_view text) {
    if (prompt) return;
    if (auto p = accepted(text)) prompt = std::move(*p);
}

std::vector<ThreadStep> ThreadActivity::recent() const {
    std::size_t n = std::min<std::size_t>(steps.size(), 5);
    // Gives at most the newest five, the oldest of them first.
    return std::vector<ThreadStep>(steps.end() - n, steps.end());
}

bool ThreadActivity::isBackground(std::string_view text) {
    std::string trimmed = BoardText::trimmed(text, true);
    // The tag name must be followed by white space, a closing bracket or a slash, so bash-input
    // matches and bash-inputs does not. One backslash before the name is allowed.
    static const char* kPattern =
        "^<\\\\?(task-notification|system-reminder|agent-message|command-name|command-message|"
        "command-args|local-command-stdout|local-command-stderr|local-command-caveat|bash-input|"
        "bash-stdout|bash-stderr|user-memory-input)[\\s>/]";
    if (BoardText::regexFind(kPattern, trimmed)) return true;
    return trimmed.rfind("[Subagent hand-back]", 0) == 0;
}

namespace {

constexpr auto kStepKind = record::names(stepKindName, stepKindFromName);

constexpr auto kThreadStepFields = std::tuple{record::field("id", &ThreadStep::id),
                                              record::field("tool", &ThreadStep::tool),
                                              record::field("kind", &ThreadStep::kind, kStepKind),
                                              record::field("text", &ThreadStep::text),
                                              record::field("added", &ThreadStep::added),
                                              record::field("removed", &ThreadStep::removed),
                                              record::field("done", &ThreadStep::done),
                                              record::field("failed", &ThreadStep::failed),
                                              record::field("detail", &ThreadStep::detail)};

struct ThreadStepCoder {
    bool write(nlohmann::json& out, const ThreadStep& step) const {
        out = record::write(step, kThreadStepFields);
        return true;
    }
    bool read(const nlohmann::json& in, ThreadStep& step) const {
        auto read = record::read<ThreadStep>(in, kThreadStepFields);
        // Reads into a separate step, so a failed read leaves the caller's untouched.
        if (!read) return false;
        step = std::move(*read);
        return true;
    }
};

// The kinds seen, as a list of names in the set's order.
struct KindSetCoder {
    bool write(nlohmann::json& out, const std::set<StepKind>& kinds) const {
        out = nlohmann::json::array();
        for (StepKind k : kinds) out.push_back(stepKindName(k));
        return true;
    }
    bool read(const nlohmann::json& in, std::set<StepKind>& kinds) const {
        std::vector<StepKind> list;
        if (!record::listOf(kStepKind).read(in, list)) return false;
        // A kind listed twice collapses to one entry.
        kinds = std::set<StepKind>(list.begin(), list.end());
        return true;
    }
};

// The strings are the saved keys: renaming one would leave records already written with a key this
// table no longer reads.
constexpr auto kActivityFields =
    std::tuple{record::field("prompt", &ThreadActivity::prompt),
               record::field("turnStarted", &ThreadActivity::turnStarted, wire::kSecondsCoder),
               record::field("turnEnded", &ThreadActivity::turnEnded, wire::kSecondsCoder),
               record::field("steps", &ThreadActivity::steps, record::listOf(ThreadStepCoder{})),
               record::field("stepCount", &ThreadActivity::stepCount),
               record::field("editCount", &ThreadActivity::editCount),
               record::field("failCount", &ThreadActivity::failCount),
               record::field("seenKinds", &ThreadActivity::seenKinds, KindSetCoder{}),
               record::field("nextId", &ThreadActivity::nextId)};

}  // namespace

nlohmann::json ThreadActivity::toJson() const {
    return record::write(*this, kActivityFields);
}

Result<ThreadActivity> ThreadActivity::fromJson(const nlohmann::json& j) {
    auto read = record::read<ThreadActivity>(j, kActivityFields);
    if (!read) return Status::corrupt("The activity record could not be read.");
    return std::move(*read);
}

}  // namespace velmor
