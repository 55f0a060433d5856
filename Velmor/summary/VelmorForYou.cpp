/*
 * Decodes the runner's prepared record and answers questions about it. Small functions each read
 * one kind of object, and decode() passes them to SummaryFields, which calls them for nested
 * objects and list items. They share one success flag, so a fault deep in a list discards the
 * whole record. The remaining methods work on the decoded data alone and leave it unchanged.
 */
#include "Velmor/summary/VelmorForYou.h"

#include <algorithm>

#include "Velmor/summary/SummaryFields.h"
#include "Velmor/summary/VelmorDay.h"
#include "shared/json/WireJson.h"

namespace velmor {
namespace {

using F = VelmorForYou;

F::Words words(SummaryFields& f) {
    return {f.optText("headline"), f.optText("body")};
}

// Only members read with text() are required. A single need without a key therefore fails the
// whole file, while the other members may be absent.
F::Need need(SummaryFields& f) {
    F::Need n;
    n.key = f.text("key");
    n.source = f.optText("source");
    n.since = f.optText("since");
    n.project = f.optText("project");
    n.forYou = f.optObject<F::Words>("forYou", words);
    // The action itself may be missing, but one that is present must name its kind.
    n.action = f.optObject<F::Action>("action", [](SummaryFields& a) {
        return F::Action{a.text("kind"), a.optText("target")};
    });
    n.commitLine = f.optText("commitLine");
    return n;
}

F::Decision decision(SummaryFields& f) {
    F::Decision d;
    d.key = f.text("key");
    d.project = f.optText("project");
    d.repo = f.optText("repo");
    d.path = f.optText("path");
    d.id = f.optText("id");
    d.status = f.optText("status");
    d.revisit = f.optText("revisit");
    // Names are asked for in camelCase throughout; a file that writes "days_to_revisit" fills this
    // too.
    d.daysToRevisit = f.optWhole("daysToRevisit");
    d.actions = f.optTexts("actions");
    d.name = f.optText("name");
    d.forYou = f.optObject<F::DecisionWords>("forYou", [](SummaryFields& w) {
        return F::DecisionWords{w.optText("decided"), w.optText("why"), w.optText("changed"),
                                w.optText("checkAgain")};
    });
    return d;
}

// An entry needs both key and path; a missing title or date is simply left absent.
F::File file(SummaryFields& f) {
    F::File e;
    e.key = f.text("key");
    e.repo = f.optText("repo");
    e.path = f.text("path");
    e.project = f.optText("project");
    e.type = f.optText("type");
    e.title = f.optText("title");
    e.date = f.optText("date");
    e.statusWords = f.optText("statusWords");
    e.pair = f.optText("pair");
    e.readOnly = f.optTruth("readOnly");
    e.summary = f.optText("summary");
    return e;
}

F::Project project(SummaryFields& f) {
    F::Project p;
    p.key = f.text("key");
    p.slug = f.text("slug");
    p.title = f.optText("title");
    p.lastTouched = f.optText("lastTouched");
    p.path = f.optText("path");
    p.card = f.optObject<F::ProjectCard>("card", [](SummaryFields& c) {
        return F::ProjectCard{c.optText("state"), c.optText("next"), c.optText("whose")};
    });
    return p;
}

F::LedgerMonth month(SummaryFields& f) {
    F::LedgerMonth m;
    m.month = f.text("month");
    m.title = f.optText("title");
    m.path = f.optText("path");
    // A month without rows gets an empty list. Rows of the wrong type end up empty here as well,
    // but they have cleared the flag, so the month never reaches a caller.
    m.rows = f.optList<F::LedgerRow>("rows", [](SummaryFields& r) {
                  F::LedgerRow row;
                  row.group = r.optText("group");
                  row.date = r.optText("date");
                  row.what = r.text("what");
                  row.pr = r.optText("pr");
                  // The member is called "for" in the JSON, a reserved word in C++, hence the
                  // different field name.
                  row.forWhom = r.optText("for");
                  return row;
              }).value_or(std::vector<F::LedgerRow>{});
    return m;
}

}  // namespace

std::optional<VelmorForYou> VelmorForYou::decode(std::string_view bytes) {
    const auto parsed = FlatJson::parse(bytes, wire::kMaxJsonDepth);
    if (!parsed) return std::nullopt;
    // Must start as true and outlive the reader, which keeps a reference to it and passes that on
    // to the nested readers.
    bool ok = true;
    SummaryFields f(parsed->root(), ok);
    VelmorForYou r;
    r.version = f.whole("version");
    r.generatedAt = f.optText("generatedAt");
    // value_or hides the difference between an absent list and a faulty one; the flag still knows
    // it. Reading goes on after a fault, which does no harm because the result is dropped at the
    // end.
    r.needs = f.optList<Need>("needs", need).value_or(std::vector<Need>{});
    r.decisions = f.optList<Decision>("decisions", decision).value_or(std::vector<Decision>{});
    r.files = f.optList<File>("files", file).value_or(std::vector<File>{});
    r.projects = f.optList<Project>("projects", project).value_or(std::vector<Project>{});
    r.life = f.optList<Life>("life", [](SummaryFields& l) {
                  return Life{l.text("key"), l.text("domain"), l.optObject<Words>("forYou", words)};
              }).value_or(std::vector<Life>{});
    r.ledger = f.optList<LedgerMonth>("ledger", month).value_or(std::vector<LedgerMonth>{});
    // The flag is checked only after the last list has been read, as any of them can clear it. A
    // well-formed file with version 2 is refused too.
    if (!ok || r.version != 1) return std::nullopt;
    return r;
}

bool VelmorForYou::Decision::needsUser() const {
    const std::string s = status.value_or(std::string());
    // rfind with position 0 looks only at the start, so "waiting-for-reply" matches and "still
    // waiting" does not. A missing status reads as empty and matches neither test.
    if (s == "proposed" || s.rfind("waiting", 0) == 0) return true;
    // 7 days ahead counts and 8 does not; a negative number, a check already overdue, counts as
    // well. Without a day count the answer is no.
    return daysToRevisit && *daysToRevisit < 8;
}

std::vector<VelmorForYou::Need> VelmorForYou::visibleNeeds(const Hidden& hidden) const {
    std::vector<Need> out;
    for (const Need& n : needs) {
        // An empty Hidden hides nothing; it has to be tested first, because calling an empty
        // std::function throws.
        if (!hidden || !hidden(n.key)) out.push_back(n);
    }
    // std::string compares bytes, and UTF-8 byte order is code point order.
    std::stable_sort(out.begin(), out.end(), [](const Need& a, const Need& b) {
        // An absent date compares as the empty string, which sorts before any other text. The
        // const reference keeps the temporary string alive until the comparison is done.
        const std::string& sa = a.since ? *a.since : std::string();
        const std::string& sb = b.since ? *b.since : std::string();
        if (sa != sb) return sa < sb;
        // The key breaks ties between needs of the same date; needs equal in both keep their file
        // order, as the sort is stable.
        return a.key < b.key;
    });
    return out;
}

std::vector<VelmorForYou::Decision> VelmorForYou::ringDecisions() const {
    std::vector<Decision> out;
    std::copy_if(decisions.begin(), decisions.end(), std::back_inserter(out),
                 [](const Decision& d) { return d.needsUser(); });
    return out;
}

std::optional<std::string> VelmorForYou::age(const std::optional<std::string>& since, Time now) {
    const auto day = VelmorDay::read(since);
    if (!day) return std::nullopt;
    const int n = VelmorDay::between(*day, now);
    // Also covers a day in the future, where the count is negative, and a failed count, which
    // between() gives as 0. From "2024-03-01T22:00" to the morning of 3 March the count is 2,
    // giving "2 days".
    if (n < 1) return "today";
    return n == 1 ? "1 day" : std::to_string(n) + " days";
}

}  // namespace velmor
