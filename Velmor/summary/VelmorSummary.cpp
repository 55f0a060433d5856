/*
 * Turns JSON bytes into a summary record and answers from it what waits on the user. decode()
 * walks the root object with a SummaryFields reader, and the small functions before it each read
 * one kind of nested object. Problems are judged once, after the last field, so a caller gets a
 * whole record or none.
 */
#include "Velmor/summary/VelmorSummary.h"

#include "Velmor/summary/SummaryFields.h"
#include "Velmor/summary/VelmorDay.h"
#include "shared/json/WireJson.h"

namespace velmor {
namespace {

using S = VelmorSummary;

S::Source source(SummaryFields& f) {
    // The order must match the members of Source: all three have the same type, so a swap would
    // compile and mix up the texts.
    return {f.optText("repo"), f.optText("path"), f.optText("commit")};
}

S::Event event(SummaryFields& f) {
    S::Event e;
    e.date = f.optText("date");
    e.time = f.optText("time");
    e.at = f.optText("at");
    e.kind = f.text("kind");
    e.task = f.optText("task");
    e.tasks = f.optTexts("tasks");
    e.line = f.text("line");
    e.source = f.optObject<S::Source>("source", source);
    return e;
}

S::TaskInfo task(SummaryFields& f) {
    S::TaskInfo t;
    t.id = f.text("id");
    t.kind = f.optText("kind");
    t.what = f.optText("what");
    t.why = f.optText("why");
    t.project = f.optText("project");
    t.state = f.optText("state");
    t.statusText = f.optText("statusText");
    t.first = f.optText("first");
    t.last = f.optText("last");
    t.sources = f.optList<S::Source>("sources", source);
    // A task carries its own events, read by the same function as the top-level "recent" list.
    t.events = f.optList<S::Event>("events", event);
    return t;
}

}  // namespace

std::optional<VelmorSummary> VelmorSummary::decode(std::string_view bytes) {
    const auto parsed = FlatJson::parse(bytes, wire::kMaxJsonDepth);
    if (!parsed) return std::nullopt;
    bool ok = true;
    SummaryFields f(parsed->root(), ok);
    VelmorSummary s;
    s.version = f.whole("version");
    s.generatedAt = f.optText("generatedAt");
    s.now = f.optObject<Now>("now", [](SummaryFields& n) { return Now{n.optTexts("needsYou")}; });
    s.needs = f.optObject<NeedsYou>("needsYou", [](SummaryFields& n) {
        return NeedsYou{n.optList<Need>("todo", [](SummaryFields& t) { return Need{t.text("text")}; })};
    });
    s.recent = f.optList<Event>("recent", event);
    s.tasks = f.optList<TaskInfo>("tasks", task);
    // Another version is refused even when every field could be read.
    if (!ok || s.version != 1) return std::nullopt;
    return s;
}

std::vector<VelmorSummary::Need> VelmorSummary::todo() const {
    // A present object decides alone: without a list inside, the answer is empty and `now` is not
    // consulted.
    if (needs) return needs->todo.value_or(std::vector<Need>{});
    std::vector<Need> out;
    if (now && now->needsYou) {
        for (const std::string& text : *now->needsYou) out.push_back(Need{text});
    }
    return out;
}

std::optional<std::chrono::system_clock::time_point> VelmorSummary::day(
    const std::optional<std::string>& text) {
    return VelmorDay::read(text);
}

}  // namespace velmor
