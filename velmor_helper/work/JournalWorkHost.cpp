/*
 * Runs pieces of work as agent sessions in the background and records their states in a journal.
 * Requests hop onto m_actor, while copying and searching folders run on m_git through offActor;
 * other operations can run at each co_await, so what was read before one may need checking again.
 * startOnActor records a piece, launchNow opens its session, watch sends the turns and finished
 * settles it; takeUp reopens a session for a late answer. m_running holds the sessions in hand,
 * m_follows the waiting answers, and m_linkGeneration, raised by stopAll, tells launches under way
 * that their link is gone.
 */
#include "velmor_helper/work/JournalWorkHost.h"

#include <sys/stat.h>
#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "shared/agent/TerminalCommand.h"
#include "shared/text/Uuid.h"
#include "shared/time/WireDate.h"
#include "shared/work/WorkCheckWire.h"
#include "velmor_helper/claude/ClaudeCodeTerminal.h"
#include "velmor_helper/door/ShimDoor.h"
#include "velmor_helper/work/WorkCopy.h"
#include "velmor_helper/work/WorkWire.h"

namespace velmor {

namespace {

using State = WorkItem::State;
using States = WorkJournal::States;

// The states that need a process behind them. open turns them into Unknown, because a new host has
// no sessions yet.
const States kLive{State::Waiting, State::Starting, State::Working};
// The states that keep a folder busy. Unknown is among them: such a piece holds its folder until
// looked moves it to Paused.
const States kHolding{State::Waiting, State::Starting, State::Working, State::Unknown};

// Whatever the journal refused reads as an unreadable record on the link.
Status journalStatus(const Status& failure) {
    return Status::corrupt(failure.message());
}

// Resolves links and dots so that busy compares folders in one spelling. A path that cannot be
// resolved is used as given.
std::string realOr(const std::string& path) {
    char buffer[PATH_MAX];
    if (::realpath(path.c_str(), buffer)) return buffer;
    return path;
}

// The piece's own copy when it has one, else the project folder itself.
std::string workingFolder(const WorkItem& item) {
    return item.folder.value_or(item.project);
}

// Changes a piece with a body that edits a copy of it.
WorkJournal::Outcome<void> edit(WorkJournal& journal, const std::string& id, const States& from,
                                const std::function<void(WorkItem&)>& change) {
    // from lists the states the change may start in. Callers that drop the outcome rely on this:
    // if the piece has moved on meanwhile, their change is simply not made.
    return journal.change(id, from, [&](const std::optional<WorkItem>& current) -> Result<WorkItem> {
        WorkItem next = *current;
        change(next);
        return next;
    });
}

}  // namespace

std::string JournalWorkHost::plantedSentence(const std::string& found) {
    return "Your AI left " + found +
           " in its copy; your own Claude Code would load it. Velmor stopped the work and did not open a "
           "terminal. Look at the copy first.";
}

Result<std::shared_ptr<JournalWorkHost>> JournalWorkHost::open(Setup setup) {
    auto journal = WorkJournal::open(setup.folder, setup.files);
    if (!journal) return journal.status();
    auto table = journal.value()->table();
    // A damaged journal is opened without changes; list then shows its live pieces as Unknown
    // instead.
    if (!table.damaged) {
        for (const auto& item : table.rows) {
            if (!kLive.count(item.state)) continue;
            auto marked =
                edit(*journal.value(), item.id, kLive, [](WorkItem& i) { i.state = State::Unknown; });
            // One piece that cannot be marked stops the opening, since it would otherwise go on
            // claiming to run.
            if (!marked) return journalStatus(marked.failure());
        }
    }
    return std::shared_ptr<JournalWorkHost>(
        new JournalWorkHost(std::move(setup), std::move(journal.value())));
}

JournalWorkHost::JournalWorkHost(Setup setup, std::unique_ptr<WorkJournal> journal)
    : m_setup(std::move(setup)), m_journal(std::move(journal)) {}

JournalWorkHost::~JournalWorkHost() {
    // The last holder may be a task on one of the host's own threads, which cannot wait for itself:
    // that pool is joined and freed by a thread of its own once the task has returned.
    for (auto* pool : {&m_actor, &m_git}) {
        (*pool)->stop();
        // A pool joined from one of its own threads would wait for itself. The pool moves into the
        // detached thread, so it outlives this object until its last task has returned.
        if ((*pool)->get_executor().running_in_this_thread())
            std::thread([p = std::move(*pool)] { p->join(); }).detach();
        else
            (*pool)->join();
    }
}

// Seconds on the wire's own scale, not Unix time; freshRecord adds the epoch where it needs that.
// The setup may supply its own clock.
double JournalWorkHost::now() const {
    if (m_setup.now) return m_setup.now();
    return wire::toWireSeconds(wire::Clock::now());
}

void JournalWorkHost::changed() const {
    if (m_setup.changed) m_setup.changed();
}

// co_spawn hands back a default-made value on failure, which Result has not: the value travels in
// an optional.
template <typename T>
asio::awaitable<T> JournalWorkHost::onActor(std::function<asio::awaitable<T>()> body) {
    // co_spawn keeps the callable for as long as its coroutine runs, so what the body captured,
    // such as self, stays valid across every suspension. The caller then goes on upon its own
    // executor, not on the actor.
    if constexpr (std::is_void_v<T>) {
        co_await asio::co_spawn(m_actor->get_executor(), std::move(body), asio::use_awaitable);
    } else {
        auto wrapped = [body = std::move(body)]() -> asio::awaitable<std::optional<T>> {
            auto inner = body();
            std::optional<T> value = co_await std::move(inner);
            co_return value;
        };
        std::optional<T> value =
            co_await asio::co_spawn(m_actor->get_executor(), std::move(wrapped), asio::use_awaitable);
        co_return std::move(*value);
    }
}

template <typename T>
asio::awaitable<T> JournalWorkHost::offActor(std::function<T()> body) {
    // The body is a plain function that may block. It runs on m_git, so the actor is free for
    // other operations until the result comes back.
    auto wrapped = [body = std::move(body)]() -> asio::awaitable<std::optional<T>> {
        std::optional<T> value = body();
        co_return value;
    };
    std::optional<T> value =
        co_await asio::co_spawn(m_git->get_executor(), std::move(wrapped), asio::use_awaitable);
    co_return std::move(*value);
}

Result<bool> JournalWorkHost::busy(const std::string& path) const {
    auto all = m_journal->all();
    if (!all) return journalStatus(all.failure());
    for (const auto& item : *all) {
        if (!kHolding.count(item.state)) continue;
        const std::string folder = workingFolder(item);
        // Folders clash when they are equal or one lies inside the other. The added slash keeps
        // mere name prefixes apart: /a/b clashes with /a and with /a/b/c, but not with /a/bc. A
        // piece with a copy holds that copy and not its project.
        if (folder == path || folder.rfind(path + "/", 0) == 0 || path.rfind(folder + "/", 0) == 0)
            return true;
    }
    return false;
}

asio::awaitable<WorkPlanWire> JournalWorkHost::plan(const std::string& path,
                                                    const std::vector<std::string>& closed) {
    // The rule comes first, so a refused folder is refused whether or not it is busy.
    if (m_setup.rule) {
        if (auto why = m_setup.rule(path, closed)) co_return WorkPlanWire{WorkPlanWire::Way::refused, *why};
    }
    auto isBusy = busy(path);
    // An idle folder is worked in directly. If the journal could not be read, the answer is never
    // "here"; check and startOnActor call busy themselves to report that failure.
    if (isBusy && !*isBusy)
        co_return WorkPlanWire{WorkPlanWire::Way::here, "Your AI works in this folder, in the background."};
    const std::string home = m_setup.home;
    std::function<bool()> test = [path, home] { return WorkCopy::possible(path, home); };
    // Suspends here, so another piece may take or leave the folder before the answer is used. A
    // busy folder gives "copy" if one can be made, else "one at a time".
    bool copyable = co_await offActor<bool>(std::move(test));
    if (copyable)
        co_return WorkPlanWire{
            WorkPlanWire::Way::copy,
            "Other work runs in this folder, so this piece gets its own copy, made from your last "
            "commit. Changes you have not committed are not in it. Its work stays in the copy "
            "until you take it."};
    co_return WorkPlanWire{WorkPlanWire::Way::oneAtATime, kOneAtATime};
}

asio::awaitable<Result<WorkPlanWire>> JournalWorkHost::check(WorkCheckWire check) {
    auto self = shared_from_this();
    std::function<asio::awaitable<Result<WorkPlanWire>>()> body =
        [self, c = std::move(check)]() -> asio::awaitable<Result<WorkPlanWire>> {
        const std::string path = realOr(c.project);
        // Asked only for its failure: plan has no way to return one, so an unreadable journal must
        // be reported before it.
        if (auto isBusy = self->busy(path); !isBusy) co_return isBusy.status();
        auto answer = co_await self->plan(path, c.closed);
        co_return answer;
    };
    auto answer = co_await onActor<Result<WorkPlanWire>>(std::move(body));
    co_return answer;
}

asio::awaitable<Result<WorkItem>> JournalWorkHost::start(WorkStartWire start) {
    auto self = shared_from_this();
    std::function<asio::awaitable<Result<WorkItem>>()> body = [self, s = std::move(start)]() {
        return self->startOnActor(s);
    };
    auto answer = co_await onActor<Result<WorkItem>>(std::move(body));
    co_return answer;
}

asio::awaitable<Result<WorkItem>> JournalWorkHost::startOnActor(WorkStartWire start) {
    // The cheap refusals come before anything is written. The id must be new, and a damaged
    // journal takes no new pieces.
    if (auto why = WorkWire::valid(start)) co_return Status::denied(*why);
    if (m_journal->table().damaged) co_return Status::denied(WorkListWire::kDamaged);
    const std::string path = realOr(start.project);
    auto known = m_journal->get(start.id);
    if (!known) co_return journalStatus(known.failure());
    if (*known) co_return Status::denied(kAlreadyStarted);
    // Taken before and after plan, which can suspend. If a second start took the folder meanwhile,
    // busyBefore is false and busyAfter true, and the start is refused with kChanged instead of
    // running on an outdated plan.
    auto busyBefore = busy(path);
    if (!busyBefore) co_return busyBefore.status();
    auto fresh = co_await plan(path, start.closed);
    auto busyAfter = busy(path);
    if (!busyAfter) co_return busyAfter.status();
    // The same id may have been recorded while plan was suspended, so it is looked up a second
    // time.
    auto appeared = m_journal->get(start.id);
    if (!appeared) co_return journalStatus(appeared.failure());
    if (*busyAfter != *busyBefore || *appeared) co_return Status::denied(kChanged);
    if (fresh.way == WorkPlanWire::Way::oneAtATime) co_return Status::denied(kOneAtATime);
    if (fresh.way == WorkPlanWire::Way::refused) co_return Status::denied(fresh.line);
    // The person agreed to the way shown earlier. If check said "here" and the folder now calls
    // for a copy, nothing starts until they have seen the new plan.
    if (fresh.way != start.way) co_return Status::denied(kChanged);

    const std::string root = m_setup.root;
    // The parent is handled before root because root lies inside it. A refusal from ownFolder goes
    // back to the caller as it is.
    for (const std::string& folder : {std::filesystem::path(root).parent_path().string(), root})
        if (auto owned = ShimDoor::ownFolder(folder); !owned) co_return owned;
    const std::string own = root + "/" + start.id;
    // mkdir fails on a folder that exists, so an id whose folder is already on disk cannot start
    // again, even when the journal does not know it. Mode 0700 gives access to the owner alone.
    if (::mkdir(own.c_str(), 0700) != 0) co_return Status::denied(kAlreadyStarted);
    const std::string report = own + "/report.md";

    WorkItem item;
    item.id = start.id;
    item.project = path;
    item.plan = own;
    // Only a copy sets folder; without it workingFolder falls back to the project.
    if (fresh.way == WorkPlanWire::Way::copy) item.folder = own + "/copy";
    item.title = WorkWire::title(start.words);
    item.words = start.words;
    // The record is made before the launch, so a piece is in the journal before any session of it
    // can exist.
    if (auto made = m_journal->create(item); !made) co_return journalStatus(made.failure());
    const double startedAt = now();
    // Accepts only Waiting, the state the new record has to be in. The start time is read once,
    // before the edit.
    auto begun = edit(*m_journal, item.id, {State::Waiting}, [&](WorkItem& i) {
        i.state = State::Starting;
        i.attempt = 1;
        i.startedAt = startedAt;
    });
    if (!begun) co_return journalStatus(begun.failure());
    changed();
    auto recorded = m_journal->get(item.id);
    if (!recorded || !*recorded) co_return Status::corrupt("the piece could not be read back");
    // The launch goes on by itself and the caller gets the Starting record at once. The generation
    // is read here, not when the launch runs, so a stopAll in between is noticed.
    asio::co_spawn(m_actor->get_executor(), launchNow(**recorded, start, report, m_linkGeneration),
                   asio::detached);
    co_return **recorded;
}

// Settles a launch that failed: the piece becomes Paused with the reason for its row. A piece that
// is no longer Starting or Working keeps the state it has.
void JournalWorkHost::failStart(const std::string& id, const std::string& why) {
    m_running.erase(id);
    (void)edit(*m_journal, id, {State::Starting, State::Working}, [&](WorkItem& i) {
        i.state = State::Paused;
        i.why = why;
    });
    changed();
}

asio::awaitable<void> JournalWorkHost::launchNow(WorkItem item, WorkStartWire start, std::string report,
                                                 std::uint64_t generation) {
    auto self = shared_from_this();
    const std::string id = item.id;
    if (item.folder) {
        const std::string project = item.project, copy = *item.folder, home = m_setup.home;
        std::function<Result<WorkCopy::Prints, WorkCopy::Failure>()> making = [project, copy, id, home] {
            // Copying can take long, so it runs on m_git. A failure gives the row the fixed
            // sentence kNoCopy, not the detail.
            return WorkCopy::make(project, copy, id, home);
        };
        auto made = co_await offActor<Result<WorkCopy::Prints, WorkCopy::Failure>>(std::move(making));
        if (!made) {
            failStart(id, kNoCopy);
            co_return;
        }
        // The prints describe the copy as it was made. plantedIn hands them to the check later, so
        // they are stored before any session can change the copy.
        auto kept = edit(*m_journal, id, {State::Starting}, [&](WorkItem& i) {
            i.copyConfig = made->config;
            i.copyLoaded = made->loaded;
        });
        if (!kept) {
            failStart(id, "It did not start: the agent could not be started.");
            co_return;
        }
    }
    // The copy may have taken long enough for stopAll to run; this spares opening a session nobody
    // would want.
    if (generation != m_linkGeneration) {
        failStart(id, std::string("It did not start: ") + kClosed);
        co_return;
    }
    const std::string folder = workingFolder(item);
    // Kept for takeUp, which needs the original request and the report path to open the session
    // again.
    m_started[id] = Started{start, report};
    // The last argument is empty because there is no earlier session to resume; takeUp passes one
    // here.
    auto opened = co_await m_setup.launch(id, folder, item.plan, start, std::nullopt);
    if (!opened) {
        failStart(id, "It did not start: " + opened.status().message());
        co_return;
    }
    std::shared_ptr<AgentSession> session = opened.value();
    // stopAll could not see this session, which was not yet in m_running, so it has to be stopped
    // here.
    if (generation != m_linkGeneration) {
        co_await session->stop();
        (void)edit(*m_journal, id, {State::Starting}, [](WorkItem& i) {
            i.state = State::Paused;
            i.why = kClosed;
        });
        changed();
        co_return;
    }
    // Entered before the journal changes, with no suspension between, so a piece shown as Working
    // also has a session in hand.
    m_running[id] = session;
    const double at = now();
    m_heard[id] = at;
    auto working = edit(*m_journal, id, {State::Starting}, [&](WorkItem& i) {
        i.state = State::Working;
        i.lastOutputAt = at;
    });
    // The session leaves m_running before stop suspends, so no other operation picks up one that
    // is closing.
    if (!working) {
        m_running.erase(id);
        co_await session->stop();
        failStart(id, "It did not start: the agent could not be started.");
        co_return;
    }
    changed();
    // The first turn is the person's words followed by the request for a report at the path
    // finished looks for. Later turns, in watch, carry the bare answer text.
    std::string text =
        start.words +
        "\n\nThis runs in the background; nobody watches it live. When you finish, write a short "
        "report of what you did, what is left and anything you were unsure of, to " +
        report + ".";
    asio::co_spawn(m_actor->get_executor(), watch(id, session, std::move(text), report), asio::detached);
}

asio::awaitable<void> JournalWorkHost::watch(std::string id, std::shared_ptr<AgentSession> session,
                                             std::string text, std::string report) {
    auto self = shared_from_this();
    std::optional<TurnEnd::Reason> reason;
    std::optional<std::string> answer;  // the card answer this turn carries, if it does
    // One round per turn: send the text, read events until the end comes, then take the next
    // waiting answer as the following turn. The session stays open between rounds.
    for (;;) {
        reason.reset();
        Turn turn{text, {}};
        // A refused send ends the loop. An answer this turn carried goes back to the front, ahead
        // of later ones, so the order in which the person answered is kept.
        if (auto refused = co_await session->send(std::move(turn))) {
            // The answer waits for the session taken up again.
            if (answer) m_follows[id].push_front(std::move(*answer));
            reason = TurnEnd::Reason::failed(refused->description());
            break;
        }
        answer.reset();
        auto events = session->events();
        // Any event counts as a sign of life, the last one included. A stream that closes without
        // an Ended event leaves reason empty and is treated as a failure.
        while (auto event = co_await events->next()) {
            if (auto started = event->as<AgentEvent::Started>()) learnt(id, started->session.rawValue);
            if (auto ended = event->as<AgentEvent::Ended>()) reason = ended->end.reason;
            heardFrom(id);
            if (reason) break;
        }
        // A card answered meanwhile is the session's next turn, however this one ended, while the
        // piece is still its own and its session still answers.
        auto waiting = m_follows.find(id);
        // handOver and stopAll take the id out of m_running, which ends the loop here even when
        // answers are waiting.
        if (!reason || waiting == m_follows.end() || waiting->second.empty() || !m_running.count(id)) break;
        answer = std::move(waiting->second.front());
        waiting->second.pop_front();
        text = *answer;
    }
    if (!reason) reason = TurnEnd::Reason::failed("no end");
    // The session is stopped before finished looks for the report, so whatever it wrote while
    // closing still counts.
    co_await session->stop();
    finished(id, *reason, report);
    // Answers that came while the turn ended or the session stopped take the session up again.
    co_await takeUp(id);
}

void JournalWorkHost::learnt(const std::string& id, const std::string& session) {
    // The id later becomes an argument of "claude --resume", so only a UUID is kept. The first one
    // stays; a session taken up again does not replace it.
    if (!isUuid(session)) return;
    auto item = m_journal->get(id);
    if (!item || !*item || !(*item)->session.empty()) return;
    (void)edit(*m_journal, id, {State::Working}, [&](WorkItem& i) { i.session = session; });
    changed();
}

void JournalWorkHost::heardFrom(const std::string& id) {
    const double at = now();
    // Every event updates the time in memory, but the journal is written only once kOutputEvery
    // has passed since the last recorded time. A busy session thus does not cause a write for each
    // event.
    m_heard[id] = at;
    auto item = m_journal->get(id);
    if (!item || !*item) return;
    const WorkItem& piece = **item;
    if (piece.state != State::Working) return;
    if (piece.lastOutputAt && at - *piece.lastOutputAt < kOutputEvery) return;
    (void)edit(*m_journal, id, {State::Working}, [&](WorkItem& i) { i.lastOutputAt = at; });
}

void JournalWorkHost::finished(const std::string& id, const TurnEnd::Reason& reason,
                               const std::string& report) {
    m_running.erase(id);
    // After a hand-over the state belongs to handOver, so nothing is recorded. Erasing the mark
    // uses it up, and a later session of the same id ends normally.
    if (m_drivenAway.erase(id)) return;
    auto item = m_journal->get(id);
    // A piece that stopAll has already paused is left alone, which keeps the reason given there.
    if (!item || !*item || (*item)->state != State::Working) return;
    struct stat info {};
    // lstat does not follow links, so only a regular file at that exact path counts as a report.
    const bool counts = ::lstat(report.c_str(), &info) == 0 && S_ISREG(info.st_mode);
    auto heard = m_heard.find(id);
    const double last = heard != m_heard.end() ? heard->second : now();
    (void)edit(*m_journal, id, {State::Working}, [&](WorkItem& i) {
        // Reported needs both a turn that ended as done and a report. Done without a report
        // becomes Paused, and so does a failed turn with one, though its report is still recorded.
        i.state = reason.kind() == TurnEnd::Reason::Case::done && counts ? State::Reported : State::Paused;
        i.report = counts ? std::optional<std::string>(report) : std::nullopt;
        i.lastOutputAt = last;
    });
    m_heard.erase(id);
    changed();
}

WorkListWire JournalWorkHost::list() const {
    auto table = m_journal->table();
    // Newest first. A piece without a start time sorts as -1e300 and so comes last, and equal
    // times keep the journal's order.
    std::stable_sort(table.rows.begin(), table.rows.end(), [](const WorkItem& a, const WorkItem& b) {
        return a.startedAt.value_or(-1e300) > b.startedAt.value_or(-1e300);
    });
    WorkListWire out;
    for (const auto& item : table.rows) {
        State shown = item.state;
        const bool live = m_running.count(item.id) > 0;
        // A damaged journal may not have taken the latest changes, so a live state is believed
        // only when this host holds the session.
        if (table.damaged && kLive.count(shown) && !live) shown = State::Unknown;
        WorkRowWire row;
        row.id = item.id;
        row.title = item.title.value_or(item.id);
        row.project = item.project;
        row.folder = workingFolder(item);
        row.copy = item.folder.has_value();
        row.state = shown;
        row.startedAt = item.startedAt;
        auto heard = m_heard.find(item.id);
        // The time in memory is fresher, since heardFrom writes to the journal only now and then.
        row.lastOutputAt = heard != m_heard.end() ? std::optional<double>(heard->second) : item.lastOutputAt;
        row.quiet = item.quietTold;
        row.report = item.report;
        row.why = item.why;
        // Needs what handOver asks for, a running session with a known id, and also an undamaged
        // journal. canReopen needs no session in hand, because the terminal has taken the work
        // over.
        row.canDrive = !table.damaged && shown == State::Working && live && isUuid(item.session);
        row.canReopen = shown == State::HandedOff && isUuid(item.session);
        out.rows.push_back(std::move(row));
    }
    if (table.damaged) out.damaged = true;
    return out;
}

asio::awaitable<Result<WorkListWire>> JournalWorkHost::listWire() {
    auto self = shared_from_this();
    std::function<asio::awaitable<Result<WorkListWire>>()> body =
        [self]() -> asio::awaitable<Result<WorkListWire>> { co_return self->list(); };
    auto answer = co_await onActor<Result<WorkListWire>>(std::move(body));
    co_return answer;
}

WorkHost::Arguments JournalWorkHost::terminal(const WorkItem& item) const {
    auto arguments = ClaudeCodeTerminal::runnerArguments(
        TerminalCommand{{"claude", "--resume", item.session}, workingFolder(item)});
    // No runner arguments come back as an empty list, which handOver and reopen turn into a
    // refusal.
    return arguments.value_or(Arguments{});
}

asio::awaitable<std::optional<std::string>> JournalWorkHost::plantedIn(const WorkItem& item,
                                                                       WorkCopy::Until until, bool* late) {
    // Only a copy is looked through; a piece working in the project itself has none and passes at
    // once.
    if (!item.folder) co_return std::nullopt;
    const std::string copy = *item.folder, own = item.plan, root = m_setup.root;
    const auto config = item.copyConfig, loaded = item.copyLoaded;
    Planted check = m_setup.planted ? m_setup.planted : Planted(WorkCopy::planted);
    // Shared between this coroutine and the task on m_git. The function captures by value, so a
    // plain bool would be set in its copy and never seen here.
    auto lateFlag = std::make_shared<bool>(false);
    std::function<std::optional<std::string>()> looking = [=] {
        return check(copy, own, {root, std::filesystem::path(root).parent_path().string()}, config, loaded,
                     until, lateFlag.get());
    };
    auto found = co_await offActor<std::optional<std::string>>(std::move(looking));
    if (late) *late = *lateFlag;
    co_return found;
}

asio::awaitable<Result<WorkHost::Arguments>> JournalWorkHost::handOver(
    std::string id, std::chrono::steady_clock::time_point before) {
    auto self = shared_from_this();
    std::function<asio::awaitable<Result<Arguments>>()> body =
        [self, id, before]() -> asio::awaitable<Result<Arguments>> {
        if (std::chrono::steady_clock::now() >= before) co_return Status::denied(kLate);
        // Run once before the look and once after it, because the work may finish, stop or be
        // handed over while the look is suspended.
        auto working = [&]() -> Result<std::optional<WorkItem>> {
            auto item = self->m_journal->get(id);
            if (!item) return journalStatus(item.failure());
            if (!*item || (*item)->state != State::Working || !isUuid((*item)->session) ||
                self->m_running.find(id) == self->m_running.end())
                return Status::denied(kNotWorking);
            return *item;
        };
        auto item = working();
        if (!item) co_return item.status();
        // The copy is looked at first, within the caller's time and while the work still runs: a
        // look that cannot finish refuses the whole hand-over and nothing changes.
        bool late = false;
        const auto found = co_await self->plantedIn(**item, before, &late);
        if (late) co_return Status::denied(kLate);
        // Other operations ran meanwhile.
        item = working();
        if (!item) co_return item.status();
        auto running = self->m_running.find(id);
        auto session = running->second;
        // The mark is set before stop suspends: the ending session wakes watch, and finished must
        // then leave the HandedOff state as it is. Taking the id from m_running also keeps waiting
        // answers from being sent to it.
        self->m_drivenAway.insert(id);
        self->m_running.erase(running);
        auto handed =
            edit(*self->m_journal, id, {State::Working}, [](WorkItem& i) { i.state = State::HandedOff; });
        if (!handed) {
            // Nothing else would ever reach this session now: stop it here.
            co_await session->stop();
            co_return journalStatus(handed.failure());
        }
        co_await session->stop();
        WorkItem piece = **item;
        // Takes the hand-over back: the piece becomes Paused with the sentence as its reason, and
        // the caller gets the same sentence.
        auto refuse = [&](const std::string& sentence) {
            (void)edit(*self->m_journal, id, {State::HandedOff}, [&](WorkItem& i) {
                i.state = State::Paused;
                i.why = sentence;
            });
            self->changed();
            return Status::denied(sentence);
        };
        // What the first look found is acted on only now, so the work has stopped by the time the
        // person reads about it.
        if (found) co_return refuse(plantedSentence(*found));
        // What the session wrote while it stopped is looked at too, in the time the link still waits.
        bool lateAfter = false;
        // The second look has its own limit, counted from the caller's deadline and not from now.
        // If 2 seconds of before are left, it has those 2 seconds plus kCheckAfterStop.
        const auto deadline = before + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                           std::chrono::duration<double>(kCheckAfterStop));
        if (auto after = co_await self->plantedIn(piece, deadline, &lateAfter))
            co_return refuse(plantedSentence(*after));
        self->changed();
        // The session is over and the piece stays HandedOff, but no terminal is opened on an
        // unfinished look. reopen can be asked next and looks at the copy again.
        if (lateAfter) co_return Status::denied(kCheckedLate);
        auto arguments = self->terminal(piece);
        if (arguments.empty()) co_return Status::denied(kNotWorking);
        co_return arguments;
    };
    auto answer = co_await onActor<Result<Arguments>>(std::move(body));
    co_return answer;
}

asio::awaitable<Result<WorkHost::Arguments>> JournalWorkHost::reopen(std::string id) {
    auto self = shared_from_this();
    std::function<asio::awaitable<Result<Arguments>>()> body = [self,
                                                                id]() -> asio::awaitable<Result<Arguments>> {
        auto item = self->m_journal->get(id);
        if (!item) co_return journalStatus(item.failure());
        // No running session is needed, only a handed-over piece with an id that can be resumed.
        if (!*item || (*item)->state != State::HandedOff || !isUuid((*item)->session))
            co_return Status::denied(kNotWorking);
        WorkItem piece = **item;
        // The copy may have changed since the hand-over, so every reopening looks again. A find
        // refuses this call and leaves the state alone.
        if (auto found = co_await self->plantedIn(piece)) co_return Status::denied(plantedSentence(*found));
        auto arguments = self->terminal(piece);
        if (arguments.empty()) co_return Status::denied(kNotWorking);
        co_return arguments;
    };
    auto answer = co_await onActor<Result<Arguments>>(std::move(body));
    co_return answer;
}

asio::awaitable<Status> JournalWorkHost::looked(std::string id) {
    auto self = shared_from_this();
    std::function<asio::awaitable<Status>()> body = [self, id]() -> asio::awaitable<Status> {
        auto item = self->m_journal->get(id);
        if (!item) co_return journalStatus(item.failure());
        if (!*item || (*item)->state != State::Unknown) co_return Status::denied(kNotUnknown);
        // The person has looked, so the piece stops holding its folder: Paused is not in kHolding.
        auto put = edit(*self->m_journal, id, {State::Unknown}, [](WorkItem& i) { i.state = State::Paused; });
        if (!put) co_return journalStatus(put.failure());
        self->changed();
        co_return Status::ok();
    };
    auto answer = co_await onActor<Status>(std::move(body));
    co_return answer;
}

asio::awaitable<Status> JournalWorkHost::freshRecord() {
    auto self = shared_from_this();
    std::function<asio::awaitable<Status>()> body = [self]() -> asio::awaitable<Status> {
        // A running session goes on reporting to its record, so the journal is not replaced under
        // it.
        if (!self->m_running.empty()) co_return Status::denied(kStillRunning);
        std::vector<WorkItem> kept;
        // Read before setAside puts the journal away. Pieces that hold a folder are carried over
        // so that the folder stays busy; finished, paused and handed-over ones are not.
        for (auto& item : self->m_journal->table().rows)
            if (kHolding.count(item.state)) kept.push_back(std::move(item));
        const auto unixNow = static_cast<std::int64_t>(self->now() + wire::kReferenceEpochUnixSeconds);
        auto aside = self->m_journal->setAside(unixNow);
        if (!aside) co_return journalStatus(aside.failure());
        for (auto& item : kept) {
            // Whether their work is still going on cannot be told from an old record, so the
            // person has to settle each one through looked.
            item.state = State::Unknown;
            if (auto made = self->m_journal->create(item); !made) co_return journalStatus(made.failure());
        }
        self->changed();
        co_return Status::ok();
    };
    auto answer = co_await onActor<Status>(std::move(body));
    co_return answer;
}

std::optional<double> JournalWorkHost::quietIn(const WorkItem& item, double at) const {
    // A piece that has been told of once is left out, so the person does not hear of the same
    // silence again.
    if (item.state != State::Working || item.quietTold) return std::nullopt;
    auto heard = m_heard.find(item.id);
    std::optional<double> last =
        heard != m_heard.end() ? std::optional<double>(heard->second) : item.lastOutputAt;
    if (!last) return std::nullopt;
    // Seconds left until the piece counts as quiet, negative once that is past. Last heard at 1000
    // and asked at 1100, it gives kQuietAfter - 100.
    return *last + kQuietAfter - at;
}

asio::awaitable<Result<std::vector<std::string>>> JournalWorkHost::quiet() {
    auto self = shared_from_this();
    std::function<asio::awaitable<Result<std::vector<std::string>>>()> body =
        [self]() -> asio::awaitable<Result<std::vector<std::string>>> {
        auto all = self->m_journal->all();
        if (!all) co_return journalStatus(all.failure());
        std::vector<std::string> told;
        const double at = self->now();
        for (const auto& item : *all) {
            auto in = self->quietIn(item, at);
            if (!in || *in > 0) continue;
            // Marked before it is added to the answer, so a piece is not told of unless the
            // journal has taken the mark.
            auto marked =
                edit(*self->m_journal, item.id, {State::Working}, [](WorkItem& i) { i.quietTold = true; });
            if (!marked) co_return journalStatus(marked.failure());
            told.push_back(item.id);
        }
        co_return told;
    };
    auto answer = co_await onActor<Result<std::vector<std::string>>>(std::move(body));
    co_return answer;
}

asio::awaitable<Result<std::optional<double>>> JournalWorkHost::quietDue() {
    auto self = shared_from_this();
    std::function<asio::awaitable<Result<std::optional<double>>>()> body =
        [self]() -> asio::awaitable<Result<std::optional<double>>> {
        auto all = self->m_journal->all();
        if (!all) co_return journalStatus(all.failure());
        std::optional<double> first;
        const double at = self->now();
        for (const auto& item : *all) {
            auto in = self->quietIn(item, at);
            if (!in) continue;
            // An overdue piece gives 0, meaning at once. With 40 and -5 seconds left the result is
            // 0; with no piece to wait for it stays empty.
            const double due = std::max(0.0, *in);
            if (!first || due < *first) first = due;
        }
        co_return first;
    };
    auto answer = co_await onActor<Result<std::optional<double>>>(std::move(body));
    co_return answer;
}

void JournalWorkHost::follow(const std::string& id, const std::string& text) {
    // Returns at once; the answer is queued and acted on later, on the actor.
    asio::co_spawn(m_actor->get_executor(), followOnActor(id, text), asio::detached);
}

asio::awaitable<void> JournalWorkHost::followOnActor(std::string id, std::string text) {
    auto self = shared_from_this();
    // Queued before the check, so a running watch finds it at the end of its turn. If the session
    // is just stopping, the takeUp at the end of watch finds it instead.
    m_follows[id].push_back(std::move(text));
    // A turn under way, or a session being taken up, runs it next.
    if (m_running.count(id) || m_resuming.count(id)) co_return;
    co_await takeUp(id);
}

void JournalWorkHost::cannotAct(const std::string& id) {
    // All waiting answers are dropped, not only the first, since none of them has a session to go
    // to.
    m_follows.erase(id);
    auto item = m_journal->get(id);
    if (!item || !*item) return;
    const State state = (*item)->state;
    // Only these two states have a sentence to show; in any other the row stays as it is. The
    // state just read is also the only one the edit accepts, so the sentence fits it.
    if (state != State::Paused && state != State::HandedOff) return;
    (void)edit(*m_journal, id, {state}, [&](WorkItem& i) {
        i.why = state == State::HandedOff ? kAnswerAfterHandOver : kAnswerCannotAct;
    });
    changed();
}

asio::awaitable<void> JournalWorkHost::takeUp(std::string id) {
    auto self = shared_from_this();
    auto waiting = m_follows.find(id);
    // An empty queue is removed as well, because stopAll takes an entry in m_follows as a sign
    // that an answer was waiting.
    if (waiting == m_follows.end() || waiting->second.empty()) {
        m_follows.erase(id);
        co_return;
    }
    // One session per piece: whoever runs it now, or is opening it, will take the answer from the
    // queue.
    if (m_running.count(id) || m_resuming.count(id)) co_return;
    // The turn ended before the person answered: the piece's own session is taken up again.
    auto item = m_journal->get(id);
    auto started = m_started.find(id);
    if (!item || !*item) {
        m_follows.erase(id);
        co_return;
    }
    const WorkItem piece = **item;
    // Besides a settled state this needs a session id to resume and the request kept in m_started.
    // That map is filled by launchNow in this host, so a piece from before a restart cannot be
    // taken up.
    if ((piece.state != State::Paused && piece.state != State::Reported) || !isUuid(piece.session) ||
        started == m_started.end()) {
        cannotAct(id);
        co_return;
    }
    // Only the first answer is taken; watch sends the others as later turns, in order.
    std::string text = std::move(waiting->second.front());
    waiting->second.pop_front();
    const std::uint64_t generation = m_linkGeneration;
    // Working is recorded before the launch, so the folder counts as busy while the session opens.
    auto working = edit(*m_journal, id, {State::Paused, State::Reported}, [&](WorkItem& i) {
        i.state = State::Working;
        i.why.reset();
        i.lastOutputAt = now();
    });
    if (!working) co_return;
    m_resuming.insert(id);  // a second answer meanwhile waits for this turn
    changed();
    // A copy, because m_started may change while the launch is suspended.
    const Started was = started->second;
    auto opened = co_await m_setup.launch(id, workingFolder(piece), piece.plan, was.start, piece.session);
    // Cleared on success and on failure alike; left in place, it would make every later answer
    // wait for a turn that never comes.
    m_resuming.erase(id);
    // The session may have opened after stopAll raised the generation. It is then stopped here,
    // and every answer still waiting is dropped with it.
    if (!opened || generation != m_linkGeneration) {
        if (opened) co_await opened.value()->stop();
        m_follows.erase(id);
        (void)edit(*m_journal, id, {State::Working}, [&](WorkItem& i) {
            i.state = State::Paused;
            i.why = opened ? std::string(kClosed) : "It could not go on: " + opened.status().message();
        });
        changed();
        co_return;
    }
    m_running[id] = opened.value();
    m_heard[id] = now();
    asio::co_spawn(m_actor->get_executor(), watch(id, opened.value(), std::move(text), was.report),
                   asio::detached);
}

asio::awaitable<void> JournalWorkHost::stopAll() {
    auto self = shared_from_this();
    std::function<asio::awaitable<void>()> body = [self]() -> asio::awaitable<void> {
        // Raised first: a launch under way is not in m_running and can notice the closing only by
        // its generation.
        ++self->m_linkGeneration;
        // Moved out before the first suspension, since each watch changes m_running as its session
        // ends and would disturb this loop.
        auto running = std::move(self->m_running);
        self->m_running.clear();
        for (auto& [id, session] : running) {
            // An answer still waiting for this turn cannot act now: the row says so.
            const bool answered = self->m_follows.erase(id) > 0;
            (void)edit(*self->m_journal, id, {State::Working}, [answered](WorkItem& i) {
                i.state = State::Paused;
                i.why = answered ? kClosedBeforeAnswer : kClosed;
            });
            co_await session->stop();
        }
        self->changed();
    };
    co_await onActor<void>(std::move(body));
}

}  // namespace velmor
