/*
 * Files each snapshot under the conversation its session belongs to, in the shared ledger, and
 * puts the newest one back, either through a callback handed out earlier or as a whole chat turn.
 * Both ways pick the entry under the ledger lock, release the lock while the snapshot store works,
 * and take it again to remove the entry. A failed undo therefore leaves its entry in the list for
 * another try. The chat turn first stops the conversation and waits for its sessions, since they
 * could still change the files.
 */
#include "velmor_helper/chat/ChatCopies.h"

#include <algorithm>
#include <asio/this_coro.hpp>
#include <optional>

#include "shared/concurrency/BootSleep.h"
#include "velmor_helper/chat/ChatEventMap.h"
#include "velmor_helper/chat/ChatWords.h"
#include "velmor_helper/chat/SessionPlaces.h"
#include "velmor_helper/records/TalkID.h"
#include "velmor_helper/snapshot/FileSnapshotStore.h"

namespace velmor {

namespace {

constexpr const char* kNoCopy =
    "Velmor has no safety copy from this conversation to put back. Copies are kept for changes your AI made "
    "in this conversation today, while Velmor runs.";

}  // namespace

// A session with no conversation in the ledger is ignored. One snapshot may be reported several
// times, once per folder: the first report creates the entry and sets its project, later ones only
// add folders not yet listed.
void ChatCopies::snapshotMade(const std::string& session, const std::string& snapshot,
                              const std::string& folder) {
    ChatLedger& ledger = m_deps.ledger;
    std::lock_guard hold(ledger.lock);
    auto owner = ledger.sessionTalk.find(session);
    if (owner == ledger.sessionTalk.end()) return;
    auto& list = ledger.copies[owner->second];
    for (auto& copy : list) {
        if (copy.snapshot != snapshot) continue;
        if (copy.project != folder &&
            std::find(copy.others.begin(), copy.others.end(), folder) == copy.others.end())
            copy.others.push_back(folder);
        return;
    }
    // With no turn current the copy gets an empty turn name.
    auto now = ledger.turnNow.find(owner->second);
    list.push_back(ChatLedger::Copy{snapshot, folder, now == ledger.turnNow.end() ? "" : now->second, {}});
    // The list runs oldest first, so trimming takes from the front: a 21st copy makes the range
    // begin to end minus 20 exactly one entry long.
    if (list.size() > kMostCopies) list.erase(list.begin(), list.end() - kMostCopies);
}

// Gives an empty function when the session has no conversation or the conversation has no copies,
// so the result must be tested before it is called. The copy is chosen here and not when the
// function runs, so copies made in between do not change what is put back.
std::function<void()> ChatCopies::undoer(const std::string& session) {
    std::optional<ChatLedger::Copy> copy;
    std::string owner;
    {
        std::lock_guard hold(m_deps.ledger.lock);
        auto talk = m_deps.ledger.sessionTalk.find(session);
        if (talk == m_deps.ledger.sessionTalk.end()) return {};
        owner = talk->second;
        auto found = m_deps.ledger.copies.find(owner);
        if (found == m_deps.ledger.copies.end() || found->second.empty()) return {};
        copy = found->second.back();
    }
    // Only a weak hold on the chat host is captured; locking it first keeps `this` and the ledger
    // reference usable for the whole run, and a run after the host is gone does nothing.
    return [life = m_deps.life, this, session, owner, copy = *copy] {
        auto keep = life.lock();
        if (!keep || !m_deps.services.snapshots) return;
        ChatLedger& ledger = m_deps.ledger;
        {
            // A second No about the same tool finds the copy already put back.
            std::lock_guard hold(ledger.lock);
            auto& list = ledger.copies[owner];
            if (std::find(list.begin(), list.end(), copy) == list.end()) return;
        }
        auto undone = m_deps.services.snapshots->undo(copy.snapshot);
        m_deps.services.say("chat: session " + session.substr(0, 8) + ": undo of a safety copy " +
                            copy.snapshot.substr(0, 8) +
                            (undone ? std::string() : " failed: " + undone.status().message()));
        if (!undone) return;
        std::lock_guard hold(ledger.lock);
        std::erase(ledger.copies[owner], copy);
    };
}

asio::awaitable<void> ChatCopies::undo(ChatTurnWire turn) {
    ChatLedger& ledger = m_deps.ledger;
    const ChatServices& services = m_deps.services;
    // Precondition: turn.talk must be a valid talk ID, as the result is dereferenced at once.
    const TalkID talk = *TalkID::make(turn.talk);
    ChatEventWire started;
    started.talk = turn.talk;
    started.turn = turn.turn;
    started.kind = ChatEventKind::Started;
    services.push(started);
    // The coroutine's own shared pointer keeps the host alive while stop() is suspended.
    auto host = m_deps.host;
    co_await host->stop(talk);
    // The conversation's sessions close soon after the stop; each close rings the alarm.
    auto alarm = std::make_shared<BootAlarm>(co_await asio::this_coro::executor);
    const auto deadline = BootClock::now() + std::chrono::duration_cast<BootClock::duration>(kUndoWait);
    for (;;) {
        bool open = false;
        {
            // Looking for open sessions and leaving the alarm happen under one lock, so a close
            // recorded after the look finds the alarm already listed. Entries are weak, and those
            // of undos that have finished are cleared out here.
            std::lock_guard hold(ledger.lock);
            for (const auto& [session, owner] : ledger.sessionTalk) open = open || owner == turn.talk;
            if (open) {
                std::erase_if(ledger.sessionEnds,
                              [](const std::weak_ptr<BootAlarm>& weak) { return weak.expired(); });
                ledger.sessionEnds.push_back(alarm);
            }
        }
        const auto now = BootClock::now();
        // Past the deadline the undo goes on even with sessions open; the folder check below then
        // decides. Reading the clock once also keeps the wait that follows above zero.
        if (!open || now >= deadline) break;
        co_await alarm->wait(deadline - now);
    }
    // Chosen only after the wait, because a session that was still closing may have added a newer
    // copy.
    std::optional<ChatLedger::Copy> copy;
    {
        std::lock_guard hold(ledger.lock);
        if (auto found = ledger.copies.find(turn.talk);
            found != ledger.copies.end() && !found->second.empty())
            copy = found->second.back();
    }
    std::string answer;
    if (!copy || !services.snapshots) {
        answer = kNoCopy;
    } else {
        std::vector<std::string> folders{copy->project};
        folders.insert(folders.end(), copy->others.begin(), copy->others.end());
        std::optional<std::string> busy;
        {
            // Sessions of every conversation count here, not just this one's, since any of them
            // could be writing in a folder about to be restored. The first overlap found is the
            // one named in the answer.
            std::lock_guard hold(ledger.lock);
            for (const auto& [session, work] : ledger.sessionWork)
                for (const auto& folder : folders)
                    if (!busy && SessionPlaces::overlaps(work, folder)) busy = folder;
        }
        if (busy) {
            answer = "Your AI is still working in " + SessionPlaces::lastComponent(*busy) +
                     ". Stop it, then say \"undo that\" again.";
        } else {
            auto undone = services.snapshots->undo(copy->snapshot);
            if (!undone) {
                answer = "Velmor could not undo that: " + undone.status().message() +
                         ". The copy is kept; you can try again.";
            } else {
                {
                    std::lock_guard hold(ledger.lock);
                    auto& list = ledger.copies[turn.talk];
                    // Popped only while it is still the last entry, so a copy added during the
                    // undo is not removed in its place.
                    if (!list.empty() && list.back() == *copy) list.pop_back();
                }
                // Every folder the copy covered, in the order they were copied.
                for (const auto& folder : folders) {
                    std::vector<std::string> paths;
                    // Folders are compared as written and then by their resolved paths, so two
                    // spellings of one folder still match. A folder with no match gets a reply
                    // built from an empty path list. A copy with project A and one other folder B
                    // yields two paragraphs, A first.
                    for (const auto& one : undone.value())
                        if (one.project == folder ||
                            SessionPlaces::realOr(one.project) == SessionPlaces::realOr(folder))
                            paths = one.paths;
                    if (!answer.empty()) answer += "\n\n";
                    answer += ChatWords::undoReply(paths, folder);
                }
            }
        }
        services.say("chat: undo of a safety copy " + copy->snapshot.substr(0, 8));
    }
    // Each branch above sets an answer and arrives here, so the Started event gets its Ended, with
    // reason Done even when nothing was put back. The kept line holds the answer as built, while
    // the event passes through fitted().
    m_deps.kept.keepLine(talk, "person", turn.text);
    m_deps.kept.keepLine(talk, "agent", answer);
    ChatEventWire ended;
    ended.talk = turn.talk;
    ended.turn = turn.turn;
    ended.kind = ChatEventKind::Ended;
    ended.text = answer;
    ended.reason = TurnEndReason::Done;
    services.push(ChatEventMap::fitted(ended));
}

// Returns its own copy of the list, oldest first, so the caller can read it without the lock.
// Looking up with find() keeps an unknown conversation from gaining an empty entry.
std::vector<ChatLedger::Copy> ChatCopies::copies(const std::string& talk) const {
    std::lock_guard hold(m_deps.ledger.lock);
    auto found = m_deps.ledger.copies.find(talk);
    return found == m_deps.ledger.copies.end() ? std::vector<ChatLedger::Copy>{} : found->second;
}

}  // namespace velmor
