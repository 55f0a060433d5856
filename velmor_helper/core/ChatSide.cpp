/*
 * Assembles the chat host and the background work host, and ties them to a link host that is made
 * later. build() makes the chat first, because the work host's refusal check calls into it, and
 * returns a partly filled side when either fails to open. connect() comes after it: it installs
 * the callback for work changes and starts the quiet loop, which share one alarm and push the work
 * list only to a linked host.
 */
#include "velmor_helper/core/ChatSide.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>

#include "shared/concurrency/BootClock.h"
#include "shared/concurrency/BootSleep.h"
#include "velmor_helper/chat/ChatMaker.h"
#include "velmor_helper/link/HelperHost.h"
#include "velmor_helper/work/WorkHostMaker.h"

namespace velmor {

void ChatOut::push(const ChatEventWire& event) const {
    // host() has released its lock by the time pushChat runs, so a push that leads back into this
    // box does not deadlock. The shared pointer keeps the host alive during the call.
    if (auto live = host()) live->pushChat(event);
}

ChatSide::Makers ChatSide::Makers::built() {
    Makers makers;
    makers.chat = ChatMaker::make;
    makers.work = WorkHostMaker::make;
    return makers;
}

ChatSide ChatSide::build(const ChatPlaces& places, const Makers& makers, std::shared_ptr<ShimDoor> door,
                         std::shared_ptr<GuardBook> book, std::shared_ptr<CardDesk> desk,
                         std::shared_ptr<HelperLog> log, std::shared_ptr<ChatOut> out,
                         std::shared_ptr<WorkChanged> workChanged, asio::any_io_executor executor,
                         std::shared_ptr<PushHold> hold, std::shared_ptr<FileSnapshotStore> snapshots,
                         const FileCalls& files) {
    ChatSide side;
    side.m_workChanged = workChanged;
    if (places.accountHome != places.home)
        log->say("chat: HOME is not the account's home; the chat's limits use the account's");
    ChatInput input{
        places,   door, book,      desk, log, [out](const ChatEventWire& event) { out->push(event); },
        executor, hold, snapshots, files};
    auto chat = makers.chat(input);
    if (!chat) {
        log->say("the chat did not open: " + chat.status().message());
        // With no chat there is no work host either, and connect() then returns at once.
        return side;
    }
    side.chat = chat.value();
    std::string scratch = places.accountHome + "/Velmor Scratch";
    WorkInput work{places.helperFolder + "/work",
                   scratch + "/Background work",
                   places.accountHome,
                   [chatHost = side.chat](const std::string& folder, const std::vector<std::string>& closed) {
                       return chatHost->workRefusal(folder, closed);
                   },
                   [workChanged] { (*workChanged)(); },
                   files};
    auto made = makers.work(work, side.chat);
    if (!made) {
        log->say("work: the work record could not be opened, so background work is off: " +
                 made.status().message());
        // The chat made above is still handed back: it works without background work.
        return side;
    }
    side.work = made.value();
    // Card answers for a piece's session become that piece's next turn.
    std::weak_ptr<WorkHost> pieces = side.work;
    // The pointer is weak because the work input's refusal callback already holds the chat
    // strongly; a strong one back could keep both alive for good.
    side.chat->setWorkFollow([pieces](const std::string& piece, const std::string& text) {
        if (auto live = pieces.lock()) live->follow(piece, text);
    });
    return side;
}

void ChatSide::connect(const std::shared_ptr<HelperHost>& host, asio::any_io_executor executor,
                       double quietPeriod) {
    if (!work) return;
    std::weak_ptr<HelperHost> weak = host;
    auto workHost = work;
    // The quiet loop's alarm: a change of the list (a piece starts or goes on working) rings it.
    auto alarm = std::make_shared<BootAlarm>(executor);
    m_workChanged->set([weak, workHost, executor, alarm] {
        alarm->ring();
        asio::co_spawn(
            executor,
            [weak, workHost]() -> asio::awaitable<void> {
                auto list = co_await workHost->listWire();
                // Locked only after the list has arrived, so a pending read does not keep the link
                // host alive and the link is checked as it is now.
                auto live = weak.lock();
                if (list && live && live->linked()) live->pushWork(list.value());
            },
            asio::detached);
    });
    asio::co_spawn(executor, quietLoop(weak, workHost, alarm, quietPeriod), asio::detached);
}

asio::awaitable<void> ChatSide::quietLoop(std::weak_ptr<HelperHost> weak, std::shared_ptr<WorkHost> workHost,
                                          std::shared_ptr<BootAlarm> alarm, double quietPeriod) {
    auto seconds = [](double s) {
        return std::chrono::duration_cast<BootClock::duration>(std::chrono::duration<double>(s));
    };
    for (;;) {
        // Armed for the moment the first working piece may go quiet, and not at all while none
        // works: the helper at rest does not wake. An unreadable record or no app to tell is
        // looked at again a period later.
        std::optional<BootClock::duration> wait;
        // A failed result means the record was unreadable, an empty value that no piece is
        // working. A value of 40 sleeps 40 seconds unless the alarm rings; zero or less means a
        // piece is due now.
        auto due = co_await workHost->quietDue();
        if (!due) {
            wait = seconds(quietPeriod);
        } else if (due.value() && *due.value() > 0) {
            wait = seconds(*due.value());
        } else if (due.value()) {
            auto live = weak.lock();
            if (!live) co_return;
            wait = seconds(quietPeriod);
            if (live->linked()) {
                auto quiet = co_await workHost->quiet();
                // Clearing the wait marks success, so the loop goes round at once for the next due
                // time. If quiet() fails, the full period stays and keeps the loop from spinning.
                if (quiet) wait.reset();
                if (quiet && !quiet->empty()) {
                    auto list = co_await workHost->listWire();
                    // The link is checked again, as it may have dropped while the list was being
                    // read.
                    if (list && live->linked()) live->pushWork(list.value());
                }
            }
            // Must come before the alarm: there, an empty wait would mean sleeping until it rings.
            if (!wait) continue;
        }
        co_await alarm->wait(wait);
        // No strong pointer to the link host is held during the sleep, so it can go away
        // meanwhile; the loop ends at its next wake.
        if (weak.expired()) co_return;
    }
}

}  // namespace velmor
