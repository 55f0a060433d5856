/*
 * A test sets the fakes' public fields, drives the composer or the thread, and then reads what the
 * fakes recorded. A message goes from the composer through its senders to the thread, which has
 * FakeChatLink as its helper and the hooks made by FakeRunner::seam as its runner;
 * ChatFixture::event brings the helper's side of the talk back in. The fakes call a callback
 * before they return, unless a field tells them to hold it or the runner has no answer for the
 * verb. The hooks keep pointers to the fixture and its runner, so fields may change during a test
 * but the objects must not move.
 */
#pragma once
// A chat thread wired to fakes for the tests that drive it headless: a scripted runner (each verb
// answers from a table, or is held until the test answers it), a helper link whose answers the
// test gives, a manual clock, private settings and a private folder for the cards and pictures.

#include <QSettings>
#include <algorithm>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Velmor/chat/ChatComposerState.h"
#include "Velmor/chat/ChatHelperLink.h"
#include "Velmor/chat/VelmorAgentChat.h"
#include "Velmor/chat/VelmorDayKeys.h"
#include "Velmor/chat/VelmorThread.h"
#include "Velmor/chat/VelmorThreadCards.h"
#include "Velmor/core/FakeClock.h"
#include "shared/json/RecordCoding.h"
#include "tests/support/TempFolder.h"

namespace velmor::test {

// A helper link whose requests wait until the test answers them (or answers at once when told).
class FakeChatLink final : public ChatHelperLink {
public:
    HelperLinkState::Kind kind = HelperLinkState::Kind::Paired;
    int starts = 0;
    std::vector<nlohmann::json> turns;
    std::vector<std::pair<std::string, bool>> stops;
    std::vector<std::function<void(std::optional<std::string>)>> turnReplies;
    // Two layers: an empty outer optional holds each reply in turnReplies, while a set one is
    // passed on at once, with the inner value as the answer. The default is set outside and empty
    // inside.
    std::optional<std::optional<std::string>> turnAnswer = std::optional<std::string>{};  // take every turn
    // A talk without an entry is answered with nullopt, which is not the same as an entry with an
    // empty array.
    std::map<std::string, nlohmann::json> lines;  // talk -> lines array
    std::vector<std::pair<std::string, std::vector<std::string>>> forgets;
    std::optional<nlohmann::json> forgetAnswer = nlohmann::json{{"forgotten", 1}, {"line", "Forgotten."}};
    std::vector<nlohmann::json> replaced;
    bool replacedOK = true;
    std::optional<nlohmann::json> serverList;
    bool switchTaken = true;
    std::vector<nlohmann::json> switches;

    HelperLinkState::Kind state() const override { return kind; }
    // Every call is counted, but only a link that is Off moves to Starting; a paired or failed one
    // stays as it is.
    void start() override {
        ++starts;
        if (kind == HelperLinkState::Kind::Off) kind = HelperLinkState::Kind::Starting;
    }
    double pairWait() const override { return 10; }
    // The records are kept as the JSON the wire carries, for the tests to look into.
    void chatTurn(const ChatTurnWire& turn, std::function<void(std::optional<std::string>)> done) override {
        // Recorded before the callback runs, so whatever the callback sets off already finds this
        // turn in the list.
        turns.push_back(turn.toJson());
        if (turnAnswer) return done(*turnAnswer);
        turnReplies.push_back(std::move(done));
    }
    void chatStop(const std::string& talk, bool handedOff) override { stops.push_back({talk, handedOff}); }
    void chatLines(const std::string& talk,
                   std::function<void(std::optional<std::vector<ChatLineWire>>)> done) override {
        auto it = lines.find(talk);
        if (it == lines.end()) return done(std::nullopt);
        // The JSON goes through text and the real decoder, so a test has to supply lines in the
        // shape the wire uses.
        done(RecordCoding::decode<std::vector<ChatLineWire>>(it->second.dump()));
    }
    void chatForget(const std::string& talk, const std::vector<std::string>& ids,
                    std::function<void(std::optional<ChatForgotWire>)> done) override {
        forgets.push_back({talk, ids});
        // With forgetAnswer emptied the caller gets nullopt, as when no answer came.
        done(forgetAnswer ? ChatForgotWire::fromJson(*forgetAnswer) : std::nullopt);
    }
    void chatReplaced(const ChatReplacedWire& r, std::function<void(bool)> done) override {
        replaced.push_back(r.toJson());
        done(replacedOK);
    }
    void servers(std::function<void(std::optional<std::vector<ServerSwitchWire>>)> done) override {
        // No list at all is answered with nullopt; a test that wants a helper with no servers has
        // to set an empty array.
        if (!serverList) return done(std::nullopt);
        done(RecordCoding::decode<std::vector<ServerSwitchWire>>(serverList->dump()));
    }
    void serverSwitch(const ServerSwitchWire& change, std::function<void(bool)> done) override {
        switches.push_back(change.toJson());
        done(switchTaken);
    }
    // Pings answered at once with `pingAnswer`, or held until the test answers them. A ping that
    // fails leaves the link in `failedPingLeaves`, as a link that closed under it does.
    std::optional<bool> pingAnswer = true;
    HelperLinkState::Kind failedPingLeaves = HelperLinkState::Kind::Failed;
    int pings = 0;
    std::vector<std::function<void(bool)>> pingReplies;
    void ping(std::function<void(bool)> done) override {
        ++pings;
        // The state changes before the callback runs, so a caller told that the ping failed
        // already sees the link in its failed state.
        if (pingAnswer && !*pingAnswer) kind = failedPingLeaves;
        if (pingAnswer) return done(*pingAnswer);
        pingReplies.push_back(std::move(done));
    }
    // Every event the fixture delivers came over the link.
    std::uint64_t frames = 0;
    std::uint64_t heard() const override { return frames; }
};

// Runner answers: a table by the verb's words joined with spaces; a verb without an entry is held.
struct FakeRunner {
    struct Call {
        std::vector<std::string> args;
        std::optional<std::string> input;
        std::function<void(VelmorVerbs::Answer)> done;
    };
    std::map<std::string, VelmorVerbs::Answer> answers;
    // Every run of a verb is kept here, answered or not, and so is an undone reminder; held has
    // only the runs still without an answer when they were made.
    std::vector<Call> calls;
    std::vector<Call> held;
    std::map<std::string, std::vector<VelmorEntry>> days;  // day -> entries ("record show")
    std::optional<std::string> recordWhy;
    std::map<std::string, VelmorVerbs::ReportText> reports;
    std::vector<std::string> forgotten;
    std::optional<std::string> forgetWhy;
    bool holdRecords = false;
    std::vector<std::pair<std::string, std::function<void(VelmorVerbs::Reply<std::vector<VelmorEntry>>)>>>
        heldRecords;

    // A successful answer: the same JSON both as text, ended by a newline, and parsed, with exit
    // status 0.
    static VelmorVerbs::Answer ok(const nlohmann::json& reply) {
        VelmorVerbs::Answer a;
        a.text = reply.dump() + "\n";
        a.json = reply;
        a.ending.status = 0;
        return a;
    }
    // A refusal has status 3 and no JSON; refused("busy") carries the runner's prefix followed by
    // "REFUSED busy".
    static VelmorVerbs::Answer refused(const std::string& why) {
        VelmorVerbs::Answer a;
        a.ending.status = 3;
        a.ending.runnerLines = {std::string(VelmorRunnerEnding::kPrefix) + "REFUSED " + why};
        return a;
    }
    // The words "record" and "show" give "record show", and no words give an empty key.
    static std::string key(const std::vector<std::string>& args) {
        std::string k;
        for (const auto& a : args) k += (k.empty() ? "" : " ") + a;
        return k;
    }
    void answerHeld(std::size_t i, VelmorVerbs::Answer a) {
        // Copied out first, because the callback may run another verb that is held too, and the
        // growing vector would move its entries. The entry is not removed, so the indexes of the
        // others stay valid.
        auto call = held.at(i);
        call.done(std::move(a));
    }

    // The hooks look at the fields when they are called, so answers set after the thread is built
    // still count.
    ChatRunner seam() {
        ChatRunner r;
        r.takes = [](const std::string&) { return true; };
        r.run = [this](const std::vector<std::string>& args, std::optional<std::string> input,
                       std::function<void(VelmorVerbs::Answer)> done) {
            calls.push_back({args, input, done});
            auto it = answers.find(key(args));
            // The full words are tried first, then the first word alone: "orders list" falls back
            // to an entry for "orders". This needs at least one argument.
            if (it == answers.end()) it = answers.find(args.front());
            if (it == answers.end()) return held.push_back({args, input, done});
            done(it->second);
        };
        r.record = [this](const std::string& day, auto done) {
            // Holding comes before failing, and failing before the table. A day with no entry is
            // answered as an empty day, not as an error.
            if (holdRecords) return heldRecords.push_back({day, done});
            if (recordWhy) return done({std::nullopt, recordWhy});
            done({days[day], std::nullopt});
        };
        r.forget = [this](const std::string& token, auto done) {
            // The token is noted even when forgetWhy makes the request fail.
            forgotten.push_back(token);
            done(forgetWhy);
        };
        r.report = [this](const std::string& path, auto done) {
            auto it = reports.find(path);
            // An unknown path gives neither a report nor a reason.
            if (it == reports.end()) return done({std::nullopt, std::nullopt});
            done({it->second, std::nullopt});
        };
        r.undoReminder = [this](const std::string& name, auto done) {
            // Noted among the calls with an empty callback, which a test must not call. Unlike
            // run, this looks up the full words only, and a missing entry means no reason to
            // complain rather than a held answer.
            calls.push_back({{"scheduled", "off", name}, std::nullopt, {}});
            auto it = answers.find("scheduled off " + name);
            done(it == answers.end() ? std::nullopt : it->second.why());
        };
        return r;
    }
};

inline VelmorEntry line(std::string id, std::string who, std::string text, std::string lane = "",
                        std::optional<std::string> replyTo = {}, std::string time = "2026-03-02T10:00:00Z") {
    VelmorEntry e;
    e.id = std::move(id);
    e.who = std::move(who);
    e.text = std::move(text);
    e.lane = std::move(lane);
    e.replyTo = std::move(replyTo);
    e.time = std::move(time);
    // An entry in the agent lane has no token and gets an agentLine instead; any other lane gets
    // the token. So id "7" gives "kept-7" in the agent lane and "tok-7" elsewhere. The fields of e
    // are read here because the parameters have been moved from.
    e.token = e.lane == "agent" ? "" : "tok-" + e.id;
    if (e.lane == "agent") e.agentLine = "kept-" + e.id;
    return e;
}

// Member order matters: the thread comes last and is destroyed first, then the agent and the
// cards, while the fakes they point to and the folder are still there.
struct ChatFixture {
    TempFolder dir{"velmor-chat"};
    QSettings settings{QString::fromStdString(dir.path() + "/Velmor.conf"), QSettings::IniFormat};
    FakeClock clock;
    FakeChatLink link;
    FakeRunner runner;
    ChatComposerState composer;
    // Taken once, so the day stays the same through a test, even across midnight, until the test
    // sets another time. It is separate from clock, which is advanced by hand.
    std::chrono::system_clock::time_point wall = std::chrono::system_clock::now();
    // A test may empty this later to take the folder away, and the data folder then goes with it.
    // It must be set during construction, which uses it without asking.
    std::optional<std::string> top = dir.path() + "/life";
    std::string home = dir.path() + "/home";
    std::vector<std::string> logLines;
    std::vector<std::string> budget;
    std::vector<std::string> hidden;
    std::optional<VelmorVerbs::Manual> manual;
    std::function<void()> manualHook;
    std::vector<std::string> copied;
    std::vector<ChatNeed> needs;
    // The read-backs filed, as Not now keeps them: key and report number.
    std::vector<std::pair<std::string, std::optional<std::string>>> filed;
    std::set<std::string> filedKeys() const {
        std::set<std::string> keys;
        for (const auto& f : filed) keys.insert(f.first);
        return keys;
    }
    std::unique_ptr<VelmorThreadCards> cards = std::make_unique<VelmorThreadCards>(dir.path() + "/support");
    std::unique_ptr<VelmorAgentChat> agent;
    std::unique_ptr<VelmorThread> thread;

    // `helperLink`: the link the thread and today's folders use, when not the fake.
    explicit ChatFixture(ChatHelperLink* helperLink = nullptr) {
        ChatHelperLink* used = helperLink ? helperLink : &link;
        // The folders exist before the agent and the thread are built on them.
        std::filesystem::create_directories(*top + "/data");
        std::filesystem::create_directories(home);
        VelmorAgentChat::Deps a;
        a.settings = &settings;
        a.now = [this] { return wall; };
        a.home = home;
        a.folderTop = [this] { return top; };
        a.folderData = [this] { return top ? std::optional(*top + "/data") : std::nullopt; };
        a.engine = "/usr/share/velmor/engine";
        a.budgetFlags = [this](const std::string&) { return budget; };
        a.hiddenNeeds = [this](auto) { return hidden; };
        a.link = used;
        // Built before the thread's Deps are filled, since those take the bare pointer.
        agent = std::make_unique<VelmorAgentChat>(a);
        VelmorThread::Deps d;
        d.link = used;
        d.agent = agent.get();
        d.cards = cards.get();
        d.composer = &composer;
        d.clock = &clock;
        d.runner = runner.seam();
        d.now = [this] { return wall; };
        d.settings = &settings;
        d.folderTop = [this] { return top; };
        d.folderData = [this] { return top ? std::optional(*top + "/data") : std::nullopt; };
        d.supportDir = dir.path() + "/support";
        d.shotsRoot = dir.path() + "/cache/chat-images";
        // As the store leaves out what Not now hides, a filed read-back among it.
        d.visibleNeeds = [this] {
            // Worked out anew at each call, so a need disappears as soon as its key is filed.
            std::vector<ChatNeed> shown;
            for (const auto& n : needs)
                if (!filedKeys().count(n.key)) shown.push_back(n);
            return shown;
        };
        d.fileReadBack = [this](const std::string& key, const std::optional<std::string>& number) {
            filed.emplace_back(key, number);
        };
        d.filedNumbers = [this] {
            // Distinct numbers in the order first filed, leaving out filings without one: "1",
            // none, "1", "2" gives "1", "2".
            std::vector<std::string> numbers;
            for (const auto& f : filed)
                if (f.second && std::find(numbers.begin(), numbers.end(), *f.second) == numbers.end())
                    numbers.push_back(*f.second);
            return numbers;
        };
        d.manual = [this] { return manual; };
        d.setManualHook = [this](std::function<void()> hook) { manualHook = std::move(hook); };
        d.copyText = [this](const std::string& t) { copied.push_back(t); };
        d.log = [this](const std::string& l) { logLines.push_back(l); };
        thread = std::make_unique<VelmorThread>(d);
        // The thread is looked up when a message is sent. The queue sender drops the work flag, as
        // the thread's queue takes only text and pictures.
        composer.setSenders([this](auto& t, auto& i, bool w) { thread->send(t, i, w); },
                            [this](auto& t, auto& i, bool) { thread->queue(t, i); });
    }

    std::string today() const { return VelmorDayKeys::dayKey(wall); }
    std::string talk() const { return "chat-" + today(); }

    // The turn id of the last chat-turn request.
    std::string lastTurn() const { return link.turns.back()["turn"].get<std::string>(); }

    // The talk and kind given here replace any in more, but a turn in more is kept, so a test can
    // send an event for another turn. Without one, a turn must already have gone to the fake link.
    void event(const std::string& kind, nlohmann::json more = nlohmann::json::object()) {
        more["talk"] = talk();
        if (!more.contains("turn")) more["turn"] = lastTurn();
        more["kind"] = kind;
        // Counted before decoding, so a record that does not decode still counts as heard, though
        // the thread never gets it.
        ++link.frames;
        if (auto e = ChatEventRecord::fromJson(more)) thread->agentEvent(*e);
    }

    // Matches a whole line, not a part of one.
    bool logged(const std::string& text) const {
        for (const auto& l : logLines) {
            if (l == text) return true;
        }
        return false;
    }
};

}  // namespace velmor::test
