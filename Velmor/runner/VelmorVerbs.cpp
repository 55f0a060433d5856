/*
 * Turns runner verbs into asynchronous calls with typed replies. A verb goes through run(), which
 * gathers the output lines and, at the ending, parses them into an Answer for the verb's callback.
 * The callback decodes that with the field tables below, and reason() supplies the failure when
 * the run failed or the reply did not fit. Words that become arguments pass refuseWord() first
 * where a verb uses it. importSkill() and undoReminder() start a second run inside the first one's
 * callback, so their order is fixed by nesting.
 */
#include "Velmor/runner/VelmorVerbs.h"

#include <QTimer>

#include "Velmor/runner/VelmorRunner.h"
#include "shared/json/RecordCoding.h"

namespace velmor {

namespace {

// compare() clips to the line's length, so an empty line or one shorter than the prefix is unequal
// and counts as output.
bool isStatus(const std::string& line) {
    return line.compare(0, VelmorRunnerEnding::kPrefix.size(), VelmorRunnerEnding::kPrefix) == 0;
}

// The runner's replies: what must be there is required, the rest is read loosely.
struct Saved {
    bool saved = false;
};
constexpr auto kSavedFields = std::tuple{record::lenient("saved", &Saved::saved)};

constexpr auto kReportFields =
    std::tuple{record::field("token", &VelmorVerbs::ReportText::token),
               record::lenient("text", &VelmorVerbs::ReportText::text),
               record::lenient("state", &VelmorVerbs::ReportText::state),
               record::lenient("words_needed", &VelmorVerbs::ReportText::wordsNeeded, record::wireWhole)};

struct Entries {
    std::vector<VelmorEntry> entries;
};
struct Orders {
    std::vector<VelmorVerbs::Order> orders;
};

struct EntriesCoder {
    bool read(const nlohmann::json& in, std::vector<VelmorEntry>& out) const {
        // The target is assigned only after the whole list was read; a failed read leaves it as it
        // was and returns false.
        auto list = runnerList<VelmorEntry>(in, VelmorEntry::fromJson);
        if (!list) return false;
        out = std::move(*list);
        return true;
    }
};
constexpr auto kEntriesFields = std::tuple{record::field("entries", &Entries::entries, EntriesCoder{})};

constexpr auto kOrderFields = std::tuple{
    record::field("line", &VelmorVerbs::Order::line), record::field("sha256", &VelmorVerbs::Order::sha),
    record::lenient("recorded", &VelmorVerbs::Order::recorded),
    record::lenient("left", &VelmorVerbs::Order::left), record::field("token", &VelmorVerbs::Order::token)};

struct OrdersCoder {
    bool read(const nlohmann::json& in, std::vector<VelmorVerbs::Order>& out) const {
        auto list = runnerList<VelmorVerbs::Order>(
            in, [](const nlohmann::json& o) { return record::read<VelmorVerbs::Order>(o, kOrderFields); });
        if (!list) return false;
        out = std::move(*list);
        return true;
    }
};
constexpr auto kOrdersFields = std::tuple{record::field("orders", &Orders::orders, OrdersCoder{})};

constexpr auto kManualFields = std::tuple{record::lenient("recorded", &VelmorVerbs::Manual::recorded),
                                          record::lenient("now", &VelmorVerbs::Manual::now),
                                          record::lenient("same", &VelmorVerbs::Manual::same),
                                          record::lenient("diff", &VelmorVerbs::Manual::diff)};

constexpr auto kSkillFields = std::tuple{record::field("name", &VelmorVerbs::Skill::name),
                                         record::lenient("description", &VelmorVerbs::Skill::description)};

// The reply's "pending" key fills the name. The text has no field here because importSkill()
// fetches it with a second run.
constexpr auto kPendingFields =
    std::tuple{record::field("pending", &VelmorVerbs::PendingSkill::name),
               record::lenient("description", &VelmorVerbs::PendingSkill::description),
               record::field("token", &VelmorVerbs::PendingSkill::token)};

// The reply's object when the run succeeded.
const nlohmann::json* objectOf(const VelmorVerbs::Answer& a) {
    // The pointer leads into the Answer and is valid only as long as that lives. A failed run,
    // missing JSON and a top-level array all give null.
    return a.ending.status == 0 && a.json && a.json->is_object() ? &*a.json : nullptr;
}

// The run's own failure goes before `fixed`. So `fixed` is heard only when the run succeeded but
// its reply did not fit; without it, such a reply leaves both value and why empty.
template <typename T>
VelmorVerbs::Reply<T> reason(const VelmorVerbs::Answer& a, std::optional<std::string> fixed = {}) {
    auto why = a.why();
    return {std::nullopt, why ? why : fixed};
}

}  // namespace

VelmorVerbs::VelmorVerbs(VelmorRunner& runner, std::function<void(std::function<void()>)> reloadJobs,
                         QObject* parent)
    : QObject(parent), m_runner(runner), m_reloadJobs(std::move(reloadJobs)) {}

// Words before the first bracket are skipped: "Reading\n{\"a\":1}" parses from the brace. Text
// after the value fails the parse, because the parser must reach the end. Exceptions are off, so a
// failure comes back as a discarded value and then nullopt.
std::optional<nlohmann::json> VelmorVerbs::parse(const std::string& text) {
    auto at = text.find_first_of("{[");
    if (at == std::string::npos) return std::nullopt;
    auto value = nlohmann::json::parse(text.begin() + std::ptrdiff_t(at), text.end(), nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

// For output that holds one JSON object per line, which parse() can't take as a whole. It searches
// from the end: of {"a":1}, {"a":2} and a closing line "done", it returns {"a":2}.
std::optional<nlohmann::json> VelmorVerbs::Answer::lastObject() const {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        auto feed = text.find('\n', start);
        auto line = text.substr(start, feed == std::string::npos ? std::string::npos : feed - start);
        if (!line.empty()) lines.push_back(line);
        // The last line may have no newline. Without this break, npos + 1 would wrap to 0 and the
        // loop would start again from the beginning.
        if (feed == std::string::npos) break;
        start = feed + 1;
    }
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        auto value = nlohmann::json::parse(*it, nullptr, false);
        if (value.is_object()) return value;
    }
    return std::nullopt;
}

// No value means the run succeeded, and whyOnly() passes that on as its answer. On failure a
// REFUSED line is preferred, then the ending's note, then the fixed sentence.
std::optional<std::string> VelmorVerbs::Answer::why() const {
    if (ending.status == 0) return std::nullopt;
    if (auto refused = ending.line("REFUSED")) return VelmorRunnerEnding::shown(*refused);
    if (auto note = ending.note()) return note;
    return "It did not work.";
}

bool VelmorVerbs::passable(const std::string& word) {
    if (word.empty() || word.front() == '-') return false;
    // Bytes are read as unsigned so that UTF-8 letters, whose bytes are 0x80 and above, pass; as
    // signed chars they would be negative and fall under 0x20. "a-b" passes; "", "-x" and a word
    // with a newline do not.
    for (unsigned char c : word) {
        if (c < 0x20 || c == 0x7f) return false;
    }
    return true;
}

// `done` is called for a run that could not start too, so the returned bool is extra information
// and a caller must not report the failure a second time. The buffer and `done` are held by shared
// pointers because the callbacks outlive this call.
bool VelmorVerbs::run(const std::vector<std::string>& args, std::optional<std::string> input,
                      std::function<void(Answer)> done) {
    auto buffer = std::make_shared<std::string>();
    auto shared = std::make_shared<std::function<void(Answer)>>(std::move(done));
    const bool started = m_runner.run(
        args, std::move(input), std::nullopt, false,
        [buffer](const std::string& line) {
            // A bracket in a status line would otherwise become the place where parse() starts
            // reading.
            if (isStatus(line)) return;
            buffer->append(line);
            buffer->push_back('\n');
        },
        [buffer, shared](const VelmorRunnerEnding& ending) {
            (*shared)(Answer{parse(*buffer), *buffer, ending});
        });
    if (!started) {
        // Deferred to the event loop, so `done` does not run before run() has returned. With
        // `this` as context, the call is dropped if this object is destroyed first.
        QTimer::singleShot(0, this, [shared] {
            VelmorRunnerEnding ending;
            // Any status other than 0 makes why() look for a reason, and the REFUSED line set next
            // is the one it finds.
            ending.status = 127;
            ending.runnerLines = {std::string(VelmorRunnerEnding::kPrefix) + "REFUSED " +
                                  VelmorRunnerEnding::kNoRunner};
            (*shared)(Answer{std::nullopt, {}, ending});
        });
    }
    return started;
}

// True means refused, with `done` already queued: the caller must return at once, or `done` would
// be called twice. The lambda copies `done`, since the reference may be gone when the timer fires.
bool VelmorVerbs::refuseWord(const std::string& word, const Why& done) {
    if (passable(word)) return false;
    QTimer::singleShot(0, this, [done] { done(std::string(kBadWord)); });
    return true;
}

// For verbs whose output does not matter: no value means it worked, otherwise the reason.
void VelmorVerbs::whyOnly(const std::vector<std::string>& args, Why done) {
    run(args, std::nullopt, [done = std::move(done)](Answer a) { done(a.why()); });
}

void VelmorVerbs::capture(const std::string& text, std::optional<std::string> hint,
                          std::function<void(Reply<nlohmann::json>)> done) {
    std::vector<std::string> args = {"capture"};
    if (hint) {
        args.push_back("--hint");
        args.push_back(*hint);
    }
    // The text travels as the run's input, not as an argument, so its first character and its line
    // breaks don't matter.
    run(args, text, [done = std::move(done)](Answer a) {
        // Saved only when the runner says so and the run succeeded.
        if (const auto* reply = objectOf(a)) {
            auto saved = record::read<Saved>(*reply, kSavedFields);
            // A run that ends with status 0 but answers "saved": false falls through to the fixed
            // sentence below.
            if (saved && saved->saved) return done({*reply, std::nullopt});
        }
        done(reason<nlohmann::json>(a, std::string("It could not be saved.")));
    });
}

void VelmorVerbs::report(const std::string& path, std::function<void(Reply<ReportText>)> done) {
    // The small lambda turns a refusal into a Reply without a value. It copies `done`, because the
    // original is still to be moved into the run below.
    if (refuseWord(path, [done](auto why) { done({std::nullopt, why}); })) return;
    run({"reports", "show", path, "--json"}, std::nullopt, [path, done = std::move(done)](Answer a) {
        if (const auto* reply = objectOf(a)) {
            if (auto r = record::read<ReportText>(*reply, kReportFields)) {
                // The reply does not carry the path through kReportFields, so the asked one is put
                // in.
                r->path = path;
                return done({r, std::nullopt});
            }
        }
        done(reason<ReportText>(a));
    });
}

void VelmorVerbs::record(const std::string& day, std::function<void(Reply<std::vector<VelmorEntry>>)> done) {
    if (refuseWord(day, [done](auto why) { done({std::nullopt, why}); })) return;
    run({"record", "show", day, "--json"}, std::nullopt, [done = std::move(done)](Answer a) {
        if (const auto* reply = objectOf(a)) {
            if (auto read = record::read<Entries>(*reply, kEntriesFields))
                return done({std::move(read->entries), std::nullopt});
        }
        done(reason<std::vector<VelmorEntry>>(a, std::string("The conversation could not be read.")));
    });
}

// No fixed sentence is given, so a successful run with an unreadable list answers with neither
// value nor reason; callers must allow for both being empty.
void VelmorVerbs::orders(std::function<void(Reply<std::vector<Order>>)> done) {
    run({"orders", "list", "--json"}, std::nullopt, [done = std::move(done)](Answer a) {
        if (const auto* reply = objectOf(a)) {
            if (auto read = record::read<Orders>(*reply, kOrdersFields))
                return done({std::move(read->orders), std::nullopt});
        }
        done(reason<std::vector<Order>>(a));
    });
}

void VelmorVerbs::manual(std::function<void(Reply<Manual>)> done) {
    run({"manual", "show", "--json"}, std::nullopt, [done = std::move(done)](Answer a) {
        if (const auto* reply = objectOf(a)) {
            if (auto m = record::read<Manual>(*reply, kManualFields)) return done({m, std::nullopt});
        }
        done(reason<Manual>(a));
    });
}

void VelmorVerbs::acceptManual(const std::string& sha, Why done) {
    // refuseWord() takes `done` by reference and copies it only on refusal, so it can still be
    // moved in the next line.
    if (refuseWord(sha, done)) return;
    whyOnly({"manual", "accept", sha}, std::move(done));
}

void VelmorVerbs::skills(std::function<void(Reply<std::vector<Skill>>)> done) {
    run({"skills", "list", "--json"}, std::nullopt, [done = std::move(done)](Answer a) {
        // Not objectOf() here: it would turn away a list at the top level, so the JSON goes to
        // runnerList() as it came.
        if (a.ending.status == 0 && a.json) {
            auto list = runnerList<Skill>(
                *a.json, [](const nlohmann::json& s) { return record::read<Skill>(s, kSkillFields); });
            if (list) return done({std::move(*list), std::nullopt});
        }
        done(reason<std::vector<Skill>>(a));
    });
}

// Two runs in a row: the first hands over the skill's text and gets a name and token, the second
// fetches the text to show. `done` is called once, on whichever step ends the chain.
void VelmorVerbs::importSkill(const std::string& text, std::function<void(Reply<PendingSkill>)> done) {
    run({"skills", "import"}, text, [this, done = std::move(done)](Answer a) {
        const auto* reply = objectOf(a);
        auto read = reply ? record::read<PendingSkill>(*reply, kPendingFields) : std::nullopt;
        if (!read) return done(reason<PendingSkill>(a, std::string("That skill could not be read.")));
        // Both words came from the reply, and the token becomes an argument of the next run, so
        // they are checked before it starts.
        if (!passable(read->name) || !passable(read->token))
            return done({std::nullopt, std::string(kBadWord)});
        PendingSkill pending = std::move(*read);
        // Shown by the token that bring-in sends, so the text read is the text brought in.
        run({"skills", "show", pending.token}, std::nullopt, [pending, done](Answer shown) mutable {
            if (shown.ending.status != 0) return done({std::nullopt, shown.why()});
            // The raw output is the skill's text; whatever parse() made of it is ignored.
            pending.text = shown.text;
            done({pending, std::nullopt});
        });
    });
}

void VelmorVerbs::bringSkill(const std::string& token, Why done) {
    if (refuseWord(token, done)) return;
    whyOnly({"skills", "bring", token}, std::move(done));
}

void VelmorVerbs::forget(const std::string& token, Why done) {
    if (refuseWord(token, done)) return;
    whyOnly({"record", "forget", token}, std::move(done));
}

void VelmorVerbs::undoReminder(const std::string& name, Why done) {
    if (refuseWord(name, done)) return;
    run({"scheduled", "off", name}, std::nullopt, [this, name, done = std::move(done)](Answer off) {
        // A reminder that could not be turned off is not removed, and the list is not reloaded.
        if (off.ending.status != 0) return done(off.why());
        run({"scheduled", "remove", name}, std::nullopt, [this, done](Answer removed) {
            auto why = removed.why();
            // The reload happens even when the removal failed, since the reminder was turned off
            // by then. The removal's result is kept in `why` and given out only after the reload
            // has finished.
            if (m_reloadJobs)
                m_reloadJobs([done, why] { done(why); });
            else
                done(why);
        });
    });
}

}  // namespace velmor
