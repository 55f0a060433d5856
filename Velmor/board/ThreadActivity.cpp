#include "Velmor/board/ThreadActivity.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>
#include <nlohmann/json.hpp>

#include "Velmor/board/BoardText.h"
#include "Velmor/board/Graphemes.h"
#include "shared/time/WireDate.h"

namespace velmor {

namespace {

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
    stepCount = editCount = failCount = 0;
    seenKinds.clear();
}

void ThreadActivity::begin(std::string_view text, BoardTime now) {
    if (auto p = accepted(text)) prompt = std::move(*p);
    openTurn(now);
}

void ThreadActivity::started(const std::string& tool, const std::string& label, BoardTime now, bool helper) {
    bool counted = true;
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
    std::size_t n = std::min(detail.size(), kMaxDetailLines);
    s->detail = std::vector<std::string>(detail.begin(), detail.begin() + n);
}

void ThreadActivity::ended(BoardTime now) {
    if (!turnStarted) turnStarted = now;
    turnEnded = now;
    for (ThreadStep& s : steps) s.done = true;
}

void ThreadActivity::remember(std::string_view text) {
    if (prompt) return;
    if (auto p = accepted(text)) prompt = std::move(*p);
}

std::vector<ThreadStep> ThreadActivity::recent() const {
    std::size_t n = std::min<std::size_t>(steps.size(), 5);
    return std::vector<ThreadStep>(steps.end() - n, steps.end());
}

bool ThreadActivity::isBackground(std::string_view text) {
    std::string trimmed = BoardText::trimmed(text, true);
    static const char* kPattern =
        "^<\\\\?(task-notification|system-reminder|agent-message|command-name|command-message|"
        "command-args|local-command-stdout|local-command-stderr|local-command-caveat|bash-input|"
        "bash-stdout|bash-stderr|user-memory-input)[\\s>/]";
    if (BoardText::regexFind(kPattern, trimmed)) return true;
    return trimmed.rfind("[Subagent hand-back]", 0) == 0;
}

namespace {

// Dates as every wire record writes them: seconds since 2001.
double secs(BoardTime t) {
    return wire::toWireSeconds(t);
}
BoardTime fromSecs(double s) {
    return wire::fromWireSeconds(s);
}

}  // namespace

nlohmann::json ThreadActivity::toJson() const {
    nlohmann::json j = nlohmann::json::object();
    if (prompt) j["prompt"] = *prompt;
    if (turnStarted) j["turnStarted"] = secs(*turnStarted);
    if (turnEnded) j["turnEnded"] = secs(*turnEnded);
    nlohmann::json arr = nlohmann::json::array();
    for (const ThreadStep& s : steps) {
        nlohmann::json o = {{"id", s.id},     {"tool", s.tool},    {"kind", stepKindName(s.kind)},
                            {"text", s.text}, {"added", s.added},  {"removed", s.removed},
                            {"done", s.done}, {"failed", s.failed}};
        if (s.detail) o["detail"] = *s.detail;
        arr.push_back(std::move(o));
    }
    j["steps"] = std::move(arr);
    j["stepCount"] = stepCount;
    j["editCount"] = editCount;
    j["failCount"] = failCount;
    nlohmann::json kinds = nlohmann::json::array();
    for (StepKind k : seenKinds) kinds.push_back(stepKindName(k));
    j["seenKinds"] = std::move(kinds);
    j["nextId"] = nextId;
    return j;
}

Result<ThreadActivity> ThreadActivity::fromJson(const nlohmann::json& j) {
    if (!j.is_object()) return Status::corrupt("The activity record is not an object.");
    ThreadActivity a;
    auto need = [&](const char* key) { return j.contains(key); };
    for (const char* k : {"steps", "stepCount", "editCount", "failCount", "seenKinds", "nextId"}) {
        if (!need(k)) return Status::corrupt(std::string("The activity record lacks ") + k + ".");
    }
    try {
        if (j.contains("prompt")) a.prompt = j.at("prompt").get<std::string>();
        if (j.contains("turnStarted")) a.turnStarted = fromSecs(j.at("turnStarted").get<double>());
        if (j.contains("turnEnded")) a.turnEnded = fromSecs(j.at("turnEnded").get<double>());
        for (const auto& o : j.at("steps")) {
            ThreadStep s;
            s.id = o.at("id").get<std::int64_t>();
            s.tool = o.at("tool").get<std::string>();
            auto kind = stepKindFromName(o.at("kind").get<std::string>());
            if (!kind) return Status::corrupt("A step has an unknown kind.");
            s.kind = *kind;
            s.text = o.at("text").get<std::string>();
            s.added = o.at("added").get<std::int64_t>();
            s.removed = o.at("removed").get<std::int64_t>();
            s.done = o.at("done").get<bool>();
            s.failed = o.at("failed").get<bool>();
            if (o.contains("detail")) s.detail = o.at("detail").get<std::vector<std::string>>();
            a.steps.push_back(std::move(s));
        }
        a.stepCount = j.at("stepCount").get<std::int64_t>();
        a.editCount = j.at("editCount").get<std::int64_t>();
        a.failCount = j.at("failCount").get<std::int64_t>();
        for (const auto& k : j.at("seenKinds")) {
            auto kind = stepKindFromName(k.get<std::string>());
            if (!kind) return Status::corrupt("The record names an unknown kind.");
            a.seenKinds.insert(*kind);
        }
        a.nextId = j.at("nextId").get<std::int64_t>();
    } catch (const nlohmann::json::exception&) {
        return Status::corrupt("The activity record has a member of the wrong type.");
    }
    return a;
}

}  // namespace velmor
