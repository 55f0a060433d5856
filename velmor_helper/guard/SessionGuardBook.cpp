/*
 * Keeps an entry per open session behind one lock and answers that session's tool requests from
 * it. open() brings the setup into resolved form, canary() unlocks deciding, and decide() then
 * copies the entry's state out, judges without the lock, applies a waiting one-time allow and
 * takes the safety copy before a write or command goes through. Because the lock is released in
 * between, a session can close at such a moment, so entries are looked up again after each gap.
 * For a session that belongs to a piece, close() sets the unused allows and granted places aside
 * and the piece's next open() takes them over.
 */
#include "velmor_helper/guard/SessionGuardBook.h"

#include <algorithm>

#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <cstdio>

#include "shared/concurrency/BootSleep.h"
#include "shared/guard/GuardContext.h"
#include "shared/json/RecordCoding.h"
#include "shared/link/HelperWire.h"
#include "velmor_helper/guard/GuardRules.h"
#include "velmor_helper/guard/GuardTables.h"
#include "velmor_helper/guard/WebAddress.h"

namespace velmor {
namespace {

// A random UUID in upper-case hexadecimal groups of 8, 4, 4, 4 and 12.
std::string freshUuid() {
    auto bytes = HelperWire::randomBytes(16);
    // Sets the version and variant bits of a random UUID: 0xFF in byte 6 becomes 0x4F, and 0xFF in
    // byte 8 becomes 0xBF.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);
    std::string out;
    // Two digits and the terminating zero that snprintf writes.
    char digits[3];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // A hyphen before bytes 4, 6, 8 and 10 gives the 8-4-4-4-12 grouping.
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        std::snprintf(digits, sizeof digits, "%02X", bytes[i]);
        out += digits;
    }
    return out;
}

// open() and grantCommand() keep folders in this form, so that they can be compared as plain
// strings later.
std::string real(const std::string& path) {
    return GuardRules::realOfLongestPart(GuardRules::fold(path));
}

// Gives all resolved forms first, then all folded ones: A and B become real A, real B, fold A,
// fold B. A denied place thus stands in the setup under both spellings, even where they are equal.
std::vector<std::string> realThenFolded(const std::vector<std::string>& places) {
    std::vector<std::string> out;
    out.reserve(places.size() * 2);
    for (const auto& place : places) out.push_back(real(place));
    for (const auto& place : places) out.push_back(GuardRules::fold(place));
    return out;
}

}  // namespace

SessionGuardBook::SessionGuardBook(Clock clock, std::shared_ptr<SnapshotStore> snapshots,
                                   std::shared_ptr<FileProjectStore> store)
    : m_clock(std::move(clock)), m_snapshots(std::move(snapshots)), m_store(std::move(store)) {}

// Identifies a request by its content. The tool-use id is left out, so the same request repeated
// under a new id still finds the allow given for it. If encoding fails, a fresh UUID is returned,
// which matches no stored key, so no allow can apply.
std::string SessionGuardBook::key(const GuardRequest& request) {
    GuardRequest bare = request;
    bare.toolUseID.reset();
    if (auto text = RecordCoding::encode(bare)) return *text;
    return freshUuid();
}

// Normalising and the store look-up happen before the lock is taken. Opening a session that is
// already open replaces its entry, so canary, received addresses and command yeses start empty.
void SessionGuardBook::open(const std::string& session, GuardSetup setup) {
    // Must come before the store is asked below: the resolved path is the name under which places
    // and yeses of the project are saved and found.
    if (setup.project) setup.project = real(*setup.project);
    for (auto& root : setup.writeRoots) root = real(root);
    setup.denied = realThenFolded(setup.denied);
    setup.deniedWrite = realThenFolded(setup.deniedWrite);
    if (setup.handIn) setup.handIn = real(*setup.handIn);
    const auto& registries = GuardTables::starterRegistries();
    setup.chosen.insert(setup.chosen.end(), registries.begin(), registries.end());
    if (setup.project && m_store) {
        auto hosts = m_store->places(*setup.project);
        setup.chosen.insert(setup.chosen.end(), hosts.begin(), hosts.end());
    }
    auto entry = std::make_shared<Entry>();
    entry->setup = std::move(setup);
    std::lock_guard hold(m_lock);
    if (const auto& piece = entry->setup.piece) {
        // This link is not removed by close(), so a late answer to an ended session's card can
        // still be traced to its piece.
        m_pieceOf.put(session, *piece, kMaxPieceSessions);
        m_pieceNow[*piece] = session;
        if (auto left = m_left.find(*piece); left != m_left.end()) {
            // Goes through addOnce() so that the cap holds here too. An allow keeps its original
            // time, so the wait between two sessions uses up its freshness.
            for (auto& once : left->second.once) addOnce(entry->once, std::move(once));
            entry->places = std::move(left->second.places);
            // What was left is handed over once; otherwise a later session of the piece would
            // receive the same allows again.
            m_left.erase(left);
        }
    }
    m_entries.insert_or_assign(session, std::move(entry));
}

std::optional<std::string> SessionGuardBook::pieceOf(const std::string& session) {
    std::lock_guard hold(m_lock);
    if (const std::string* piece = m_pieceOf.find(session)) return *piece;
    return std::nullopt;
}

// Finds the session's own entry, or else that of the session now open for its piece: if A of a
// piece has ended and B has been opened, asking for A gives B's entry. The caller must hold the
// lock, and the pointer is good only while it is held.
SessionGuardBook::Entry* SessionGuardBook::liveFor(const std::string& session) {
    if (auto found = m_entries.find(session); found != m_entries.end()) return found->second.get();
    const std::string* piece = m_pieceOf.find(session);
    if (!piece) return nullptr;
    auto now = m_pieceNow.find(*piece);
    if (now == m_pieceNow.end()) return nullptr;
    auto found = m_entries.find(now->second);
    return found == m_entries.end() ? nullptr : found->second.get();
}

// Called with the lock held. Stale allows are cleared out only when the list is full; if it is
// still full after that, the new allow is not kept.
void SessionGuardBook::addOnce(std::vector<OnceAllow>& once, OnceAllow allow) {
    const auto now = m_clock();
    // Stale ones can never be used; they must not crowd out the person's new answer.
    if (once.size() >= kMaxOnce)
        std::erase_if(once, [&](const OnceAllow& old) { return now - old.given >= kOnceFresh; });
    if (once.size() < kMaxOnce) once.push_back(std::move(allow));
}

bool SessionGuardBook::isOpen(const std::string& session) {
    std::lock_guard hold(m_lock);
    return m_entries.count(session) > 0;
}

// Gives a copy of the setup as open() normalised it, not as the host passed it in.
std::optional<GuardSetup> SessionGuardBook::setup(const std::string& session) {
    std::lock_guard hold(m_lock);
    auto found = m_entries.find(session);
    if (found == m_entries.end()) return std::nullopt;
    return found->second->setup;
}

// Runs in steps: copy the state under the lock, judge without it, apply a one-time allow under it
// again, then take the safety copy. An unknown session is denied.
GuardVerdict SessionGuardBook::decide(const std::string& session, const GuardRequest& request) {
    GuardContext context;
    bool canaryCame = false;
    {
        std::lock_guard hold(m_lock);
        auto found = m_entries.find(session);
        if (found == m_entries.end()) return GuardVerdict::deny(kUnknownSession);
        Entry& entry = *found->second;
        // Noted before any verdict, so reported() also answers true for requests refused below.
        if (request.toolUseID) entry.reports.put(*request.toolUseID, m_clock(), kMaxReports);
        canaryCame = entry.canaryAt.has_value();
        // While the person is being waited for, requests are refused before any rule or one-time
        // allow is looked at, so no allow is used up.
        if (entry.waitsFor > 0) {
            GuardVerdict waiting = GuardVerdict::deny(kWaitsForPerson);
            if (request.toolUseID) entry.checked.put(*request.toolUseID, {request, waiting}, kMaxChecked);
            return waiting;
        }
        const GuardSetup& setup = entry.setup;
        context.denied = setup.denied;
        context.deniedWrite = setup.deniedWrite;
        context.handIn = setup.handIn;
        context.home = setup.home;
        context.bypassFeel = setup.bypassFeel;
        context.writeRoots = setup.writeRoots;
        context.holdsPushes = setup.holdsPushes;
        context.holdFolder = setup.holdFolder;
        context.chosen = setup.chosen;
        // Places granted during the session are kept apart from the setup, which lets close() pass
        // on just these to the piece's next session.
        context.chosen.insert(context.chosen.end(), entry.places.begin(), entry.places.end());
        context.received = entry.received;
        context.yeses = entry.yeses;
    }
    if (m_store) {
        context.askServers = m_store->askServers();
        if (request.kind == GuardRequest::Kind::OtherServer && request.server)
            m_store->noteServer(*request.server);
    }
    // Until the canary has come, the verdict is a deny, which applyOnce() does not lift.
    GuardVerdict verdict = canaryCame ? GuardRules::decide(request, context) : GuardVerdict::deny(kNoCanary);
    {
        std::lock_guard hold(m_lock);
        auto found = m_entries.find(session);
        if (found != m_entries.end()) {
            Entry& entry = *found->second;
            // Comes before the verdict is recorded, so that checked() shows the outcome after a
            // one-time allow.
            applyOnce(entry, request, verdict);
            if (request.toolUseID) entry.checked.put(*request.toolUseID, {request, verdict}, kMaxChecked);
        }
    }
    // The turn's safety copy comes before the first write or command the guard lets through.
    if (!(verdict.isPass() || verdict.isAllow())) return verdict;
    // A failed copy turns the pass or allow into a deny, and the record under the tool-use id is
    // written again to match what is returned.
    auto failed = safetyCopy(session, request);
    if (!failed) return verdict;
    GuardVerdict refused = GuardVerdict::deny(*failed);
    std::lock_guard hold(m_lock);
    auto found = m_entries.find(session);
    if (found != m_entries.end() && request.toolUseID)
        found->second->checked.put(*request.toolUseID, {request, refused}, kMaxChecked);
    return refused;
}

// Answers nothing when the copy was made or none is called for, and a message when copying failed.
std::optional<std::string> SessionGuardBook::safetyCopy(const std::string& session,
                                                        const GuardRequest& request) {
    const bool changes =
        request.kind == GuardRequest::Kind::WriteFile || request.kind == GuardRequest::Kind::Command;
    if (!changes || !m_snapshots) return std::nullopt;
    std::string turn;
    std::optional<std::string> project;
    std::vector<std::string> roots;
    std::string home;
    {
        std::lock_guard hold(m_lock);
        auto found = m_entries.find(session);
        if (found == m_entries.end()) return std::nullopt;
        turn = found->second->turn;
        project = found->second->setup.project;
        roots = found->second->setup.writeRoots;
        home = found->second->setup.home;
    }
    // The turn id exists only after beginTurn(), and the project only if the setup names one.
    // Without both, nothing is copied and the verdict stands.
    if (turn.empty() || !project) return std::nullopt;
    // A write is copied in the write root it lands in (a turn may write in every chosen folder);
    // a command, or a write outside every root, copies the project.
    std::vector<std::string> folders;
    std::vector<std::string> landed;
    if (request.kind == GuardRequest::Kind::WriteFile) {
        for (const auto& path : request.paths) {
            bool unreadable = false;
            // One path can yield several landing places, and each is matched against the roots on
            // its own.
            for (auto& place : GuardRules::landings(path, request.cwd, home, unreadable))
                landed.push_back(std::move(place));
        }
    }
    for (const auto& path : landed) {
        const std::string* best = nullptr;
        // The longest matching root wins: with roots /w and /w/sub, a landing at /w/sub/a.txt is
        // copied in /w/sub.
        for (const auto& root : roots)
            if (GuardRules::under(path, root) && (!best || root.size() > best->size())) best = &root;
        if (best && std::find(folders.begin(), folders.end(), *best) == folders.end())
            folders.push_back(*best);
    }
    // Commands always come here, since only writes fill the list of landings.
    if (folders.empty()) folders.push_back(*project);
    Status copied = Status::ok();
    SnapshotWatch watch;
    for (const auto& folder : folders) {
        // Called for each change that passes, with the same turn id throughout the turn; no note
        // is kept here of folders already copied. The first failure ends the loop.
        if (copied = m_snapshots->capture(turn, folder); !copied) break;
        {
            std::lock_guard hold(m_lock);
            // Copied under the lock and called outside it, so a watch that calls back into this
            // book does not meet a held lock.
            watch = m_snapshotWatch;
        }
        if (watch) watch(session, turn, folder);
    }
    if (copied) return std::nullopt;
    return kCopyFailed + copied.message();
}

// Can raise an ask or a pass to an allow by using up a matching one-time allow; a deny stays as it
// is. The caller holds the lock.
void SessionGuardBook::applyOnce(Entry& entry, const GuardRequest& request, GuardVerdict& verdict) {
    if (verdict.isDeny()) return;
    const std::string requestKey = key(request);
    if (verdict.isAllow()) {
        // The request is allowed anyway, so a one-time allow for it is dropped rather than left to
        // answer a later repeat.
        std::erase_if(entry.once, [&](const OnceAllow& once) { return once.key == requestKey; });
        return;
    }
    const auto now = m_clock();
    for (auto at = entry.once.begin(); at != entry.once.end(); ++at) {
        if (at->key != requestKey) continue;
        // An allow answers exactly the question the person saw: one given for another question is
        // skipped, and for a pass only an allow stored without a question counts.
        if (verdict.isAsk() ? at->ask != verdict.question : at->ask.has_value()) continue;
        // An allow aged exactly kOnceFresh is already stale. It is skipped here and left for
        // addOnce() to clear.
        if (now - at->given >= kOnceFresh) continue;
        // Removed on use, so one answer lets one request through.
        entry.once.erase(at);
        verdict = GuardVerdict::allow();
        if (request.toolUseID) entry.onceUsed.put(*request.toolUseID, true, kMaxOnceUsed);
        return;
    }
}

std::optional<SessionGuardBook::Checked> SessionGuardBook::checked(const std::string& session,
                                                                   const std::string& toolUseID) {
    std::lock_guard hold(m_lock);
    auto found = m_entries.find(session);
    if (found == m_entries.end()) return std::nullopt;
    if (const Checked* pair = found->second->checked.find(toolUseID)) return *pair;
    return std::nullopt;
}

bool SessionGuardBook::usedOnce(const std::string& session, const std::string& toolUseID) {
    std::lock_guard hold(m_lock);
    auto found = m_entries.find(session);
    return found != m_entries.end() && found->second->onceUsed.find(toolUseID) != nullptr;
}

// With no live entry, the allow is set aside for the piece; for a closed session without a piece
// it is dropped.
void SessionGuardBook::allowOnce(const std::string& session, const GuardRequest& request,
                                 const std::optional<GuardAsk>& ask) {
    const std::string requestKey = key(request);
    std::lock_guard hold(m_lock);
    // Freshness counts from the person's answer, not from when the question was asked.
    OnceAllow allow{requestKey, ask, m_clock()};
    // An allow on the card of a piece's ended session waits for the piece's next session.
    if (Entry* entry = liveFor(session))
        addOnce(entry->once, std::move(allow));
    else if (const std::string* piece = m_pieceOf.find(session))
        addOnce(m_left[*piece].once, std::move(allow));
}

// Takes effect at once through the entry's places, or waits with the piece if no session of it is
// open. With forProject it is also saved, and later open() calls for the project read it back.
void SessionGuardBook::grantPlace(const std::string& session, const std::string& host, bool forProject) {
    const std::string canonical = WebAddress::canonicalHost(host);
    std::optional<std::string> project;
    {
        std::lock_guard hold(m_lock);
        if (Entry* entry = liveFor(session)) {
            entry->places.push_back(canonical);
            project = entry->setup.project;
        } else if (const std::string* piece = m_pieceOf.find(session)) {
            Left& left = m_left[*piece];
            left.places.push_back(canonical);
            // close() stored the project here, so a grant for the project still works after the
            // session has ended.
            project = left.project;
        } else {
            return;
        }
    }
    if (forProject && project && m_store) m_store->addPlace(*project, canonical);
}

// Remembers a yes for one exact command in one folder, tied to the present state of its roots and
// files. Returns true only if the yes was kept. Unlike grantPlace(), it needs this very session to
// be open.
bool SessionGuardBook::grantCommand(const std::string& session, const std::string& command,
                                    const std::string& folder, bool forProject) {
    std::string home = guardHomeFolder();
    std::vector<std::string> writeRoots;
    std::optional<std::string> project;
    {
        std::lock_guard hold(m_lock);
        auto found = m_entries.find(session);
        if (found != m_entries.end()) {
            home = found->second->setup.home;
            writeRoots = found->second->setup.writeRoots;
            project = found->second->setup.project;
        }
    }
    const std::string expanded = GuardRules::expandHome(command, home);
    auto shell = GuardRules::shellWords(expanded);
    auto words = GuardRules::commandWords(expanded);
    // Both readings must find exactly one command; an empty line or a chain of several is not
    // granted.
    if (shell.size() != 1 || words.size() != 1) return false;
    const auto& one = shell.front();
    if (!GuardRules::grantable(one)) return false;
    // A word such as >out.txt or <in.txt refuses the grant.
    for (const auto& word : one)
        if (!word.empty() && (word[0] == '>' || word[0] == '<')) return false;
    CommandYes yes;
    yes.words = one;
    yes.folder = real(folder);
    // The command's folder comes first, then the write roots, and the print is taken over all of
    // them together.
    yes.roots = {yes.folder};
    yes.roots.insert(yes.roots.end(), writeRoots.begin(), writeRoots.end());
    auto print = GuardRules::folderPrint(yes.roots);
    if (!print) return false;
    yes.print = *print;
    yes.hashes = GuardRules::hashes(yes.words, yes.folder);
    // A single "odd" digest refuses the whole grant.
    for (const auto& [path, digest] : yes.hashes)
        if (digest == "odd") return false;
    {
        std::lock_guard hold(m_lock);
        // Looked up again because the session may have closed while the files were being hashed
        // without the lock.
        auto found = m_entries.find(session);
        if (found == m_entries.end()) return false;
        auto& yeses = found->second->yeses;
        // A second yes for the same words and folder replaces the first, so the newer print and
        // hashes count.
        std::erase_if(
            yeses, [&](const CommandYes& old) { return old.words == yes.words && old.folder == yes.folder; });
        // Copied rather than moved, because the store below still needs it.
        yeses.push_back(yes);
    }
    if (forProject && project && m_store) m_store->addYes(*project, yes);
    return true;
}

bool SessionGuardBook::canary(const std::string& session) {
    std::lock_guard hold(m_lock);
    auto found = m_entries.find(session);
    if (found == m_entries.end()) return false;
    // Keeps the time of the first canary; later ones leave it unchanged.
    if (!found->second->canaryAt) found->second->canaryAt = m_clock();
    ringAll(*found->second);
    return true;
}

bool SessionGuardBook::canarySeen(const std::string& session) {
    std::lock_guard hold(m_lock);
    auto found = m_entries.find(session);
    return found != m_entries.end() && found->second->canaryAt.has_value();
}

// The caller holds the lock. Waiters that have gone are skipped through their weak pointers, and
// one that still has to wait enters itself again through watchCanary().
void SessionGuardBook::ringAll(Entry& entry) {
    for (const auto& weak : entry.canaryWaits)
        if (auto alarm = weak.lock()) alarm->ring();
    entry.canaryWaits.clear();
}

// Looks and registers under one lock, the same one canary() holds while it sets the time and
// rings. A canary therefore cannot fall unnoticed between the look and the wait.
SessionGuardBook::CanaryLook SessionGuardBook::watchCanary(const std::string& session,
                                                           const std::shared_ptr<BootAlarm>& alarm) {
    std::lock_guard hold(m_lock);
    auto found = m_entries.find(session);
    if (found == m_entries.end()) return CanaryLook::closed;
    Entry& entry = *found->second;
    if (entry.canaryAt) return CanaryLook::seen;
    // Removes dead alarms and this one's earlier registration, so a waiter that loops stands in
    // the list once.
    std::erase_if(entry.canaryWaits, [&](const std::weak_ptr<BootAlarm>& weak) {
        auto other = weak.lock();
        return !other || other == alarm;
    });
    entry.canaryWaits.push_back(alarm);
    return CanaryLook::waiting;
}

// Negative seconds count as zero: the canary is looked at once, and the answer is false unless it
// has already come.
asio::awaitable<bool> SessionGuardBook::waitCanary(std::string session, double seconds) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                               std::chrono::duration<double>(std::max(0.0, seconds)));
    auto alarm = std::make_shared<BootAlarm>(co_await asio::this_coro::executor);
    // Named, not a temporary: g++ 12 may destroy a temporary inside a co_await expression twice.
    asio::awaitable<bool> waiting = waitCanary(session, alarm, [deadline] { return deadline; });
    co_return co_await std::move(waiting);
}

// True means the canary was seen; a closed session and a passed deadline both give false.
asio::awaitable<bool> SessionGuardBook::waitCanary(
    std::string session, std::shared_ptr<BootAlarm> alarm,
    std::function<std::chrono::steady_clock::time_point()> deadline) {
    for (;;) {
        // Watched before the clock is looked at: a canary from now on rings the alarm.
        const CanaryLook look = watchCanary(session, alarm);
        if (look != CanaryLook::waiting) co_return look == CanaryLook::seen;
        const auto now = std::chrono::steady_clock::now();
        // Asked anew in each round, so a caller's function may move the deadline while the wait is
        // running.
        const auto due = deadline();
        if (now >= due) co_return false;
        // The alarm counts on the boot clock, the deadline on the steady one, which stops while the
        // machine sleeps: an alarm that ends early after a sleep is followed by another.
        co_await alarm->wait(std::chrono::duration_cast<BootClock::duration>(due - now));
    }
}

void SessionGuardBook::close(const std::string& session) {
    std::lock_guard hold(m_lock);
    auto found = m_entries.find(session);
    if (found == m_entries.end()) return;
    // Woken waiters cannot look before the lock is released; by then the entry is gone and they
    // end with false.
    ringAll(*found->second);
    if (const auto& piece = found->second->setup.piece) {
        // Cleared only if it still names this session: when B of the same piece was opened before
        // A closes, B stays the current one.
        if (auto now = m_pieceNow.find(*piece); now != m_pieceNow.end() && now->second == session)
            m_pieceNow.erase(now);
        Left& left = m_left[*piece];
        // Added to whatever is already waiting for the piece. Command yeses and received addresses
        // are not passed on.
        for (auto& once : found->second->once) addOnce(left.once, std::move(once));
        left.places.insert(left.places.end(), found->second->places.begin(), found->second->places.end());
        left.project = found->second->setup.project;
    }
    m_entries.erase(found);
}

// safetyCopy() reads the watch again for each folder, so a change applies from the next folder on.
void SessionGuardBook::setSnapshotWatch(SnapshotWatch watch) {
    std::lock_guard hold(m_lock);
    m_snapshotWatch = std::move(watch);
}

// Counts waits instead of keeping a flag: after two true calls and one false the count is 1 and
// requests are still refused. A surplus false stays at 0.
void SessionGuardBook::waitForPerson(const std::string& session, bool waits) {
    std::lock_guard hold(m_lock);
    auto found = m_entries.find(session);
    if (found == m_entries.end()) return;
    int& count = found->second->waitsFor;
    count = waits ? count + 1 : std::max(0, count - 1);
}

// The new id is what safetyCopy() hands to the snapshot store, so copies from here on belong to
// the new turn.
void SessionGuardBook::beginTurn(const std::string& session) {
    std::string turn = freshUuid();
    std::lock_guard hold(m_lock);
    auto found = m_entries.find(session);
    if (found != m_entries.end()) found->second->turn = std::move(turn);
}

// Addresses that cannot be normalised are left out. The parsing is done before the lock is taken.
void SessionGuardBook::received(const std::string& session, const std::vector<std::string>& addresses) {
    std::vector<std::string> normal;
    for (const auto& address : addresses)
        if (auto one = WebAddress::normalized(address)) normal.push_back(std::move(*one));
    std::lock_guard hold(m_lock);
    auto found = m_entries.find(session);
    if (found == m_entries.end()) return;
    auto& set = found->second->received;
    for (auto& one : normal) {
        // Once the limit is reached, the addresses already held stay and the rest of the list is
        // dropped.
        if (set.size() >= kMaxReceived) break;
        set.insert(std::move(one));
    }
}

bool SessionGuardBook::reported(const std::string& session, const std::string& toolUseID) {
    std::lock_guard hold(m_lock);
    auto found = m_entries.find(session);
    return found != m_entries.end() && found->second->reports.find(toolUseID) != nullptr;
}

}  // namespace velmor
