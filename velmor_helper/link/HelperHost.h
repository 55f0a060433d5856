#pragma once
// The helper's end of the helper link. It dials the application's socket, pairs with the launch
// secret, serves the application's verbs and answers each with one reply frame, pushes frames of
// its own (cards, chat events, work lists), dials again whenever the link closes, and decides when
// the helper is to exit: told to stop, refused or shown the wrong secret three times, or no
// application for longer than the orphan wait.
//
// Threads: run() blocks the main thread, which reads the link and serves the quick verbs. The chat's
// verbs wait on the chat host's own work (a session starting, a look over the folders), so they go
// to the chat lane, a strand on `executor` that carries them out one at a time in the order they
// arrived, and the reader goes on: "stop" and "health" behind a slow chat verb are taken at once.
// Verbs that wait on the work host are carried out as coroutines on `executor` with their own
// bounded waits. Every reply goes out when its verb is done and matches its request by id. Pushes
// come from any thread. The channel serialises whole frames, so replies and pushes never interleave.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/strand.hpp>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "shared/chat/ChatEventWire.h"
#include "shared/link/HelperTransport.h"
#include "shared/link/LaunchSecret.h"
#include "velmor_helper/base/HelperLog.h"
#include "velmor_helper/door/ShimDoor.h"
#include "velmor_helper/services/CardDesk.h"
#include "velmor_helper/services/ChatHost.h"
#include "velmor_helper/services/ProjectStore.h"
#include "velmor_helper/services/WorkHost.h"

namespace velmor {

struct HelperHostSetup {
    LaunchSecret secret;
    std::shared_ptr<HelperTransport> transport;
    std::shared_ptr<HelperLog> log;
    std::shared_ptr<ShimDoor> door;  // none when it did not open
    std::string executable;
    double orphanWait = 60.0;
    double retry = 0.5;
    std::shared_ptr<CardDesk> desk;
    std::shared_ptr<ProjectStore> store;  // the guard book's project store
    std::shared_ptr<ChatHost> chat;
    std::shared_ptr<WorkHost> work;
    asio::any_io_executor executor;  // runs the slow verbs, their waits and the chat lane
    // Why there is no chat, said in answer to a turn; ChatHost::kNotReady when unsaid.
    std::optional<std::string> chatWhy = std::nullopt;
};

class HelperHost : public std::enable_shared_from_this<HelperHost> {
public:
    struct Ending {
        enum class Kind { Refused, Stopped, AppChanged, Orphaned };
        Kind kind = Kind::Stopped;
        std::string why;  // Refused only
        bool operator==(const Ending&) const = default;
        // "stopped", "appChanged", "orphaned" or refused("<why>").
        std::string describe() const;
    };

    // The serving thread waits for the app as long as the link lives (its end ends the wait); the
    // bound only keeps each wait finite, so an idle link wakes nothing.
    static constexpr double kReceiveWait = 86'400.0;
    static constexpr double kDialWait = 5.0;
    // Once a reply could not be sent, the frames the app wrote before it shut its end are still
    // read; a link silent this long after that is over.
    static constexpr double kDrainWait = 5.0;
    static constexpr int kStrikes = 3;
    static constexpr std::size_t kCardsLimit = 524288;
    static constexpr std::size_t kMaxServerName = 200;
    static constexpr std::size_t kMaxClosed = 256;
    static constexpr double kWorkWait = 4.0;
    static constexpr double kTerminalWait = 4.8;
    static constexpr double kHandOverLead = 1.5;

    // Installs the card push on the desk.
    static std::shared_ptr<HelperHost> make(HelperHostSetup setup);

    // Dials, pairs and serves until an ending. Called once, on the main thread.
    Ending run();
    // Ends run() as if the application had said "stop" (a SIGTERM). Any thread.
    void stop();

    // One event as a "chat" push; an "ended" event that cannot be sent goes once more without its
    // text. Dropped while there is no link.
    void pushChat(const ChatEventWire& event);
    // The list as a "work" push; dropped while there is no link.
    void pushWork(const WorkListWire& list);
    bool linked() const;

    // Carries out one request of a verb served on the serving thread or the chat lane and gives its
    // reply; "stop" is the caller's.
    HelperFrame reply(const HelperFrame& request);
    // The same for the verbs that wait on the work host, carried out on `executor`.
    asio::awaitable<HelperFrame> workReply(HelperFrame request);
    // True for the verbs workReply carries out.
    bool servedOffThread(const std::string& verb) const;
    // True for the verbs carried out in order on the chat lane.
    bool servedOnChatLane(const std::string& verb) const;

private:
    explicit HelperHost(HelperHostSetup setup);

    bool serve(const std::shared_ptr<HelperChannel>& channel);
    // One row of the push table; dropped while there is no link.
    template <typename P>
    void push(const typename P::Record& record);
    bool pause(double seconds);  // false when stopped meanwhile
    std::shared_ptr<HelperChannel> currentLink() const;

    // One verb of the table as this host carries it out: on the serving thread, on the chat lane
    // (`quick` with `onChatLane`) or, when it waits on the work host, as a coroutine on the executor.
    struct Served {
        std::function<HelperFrame(const HelperFrame&)> quick;
        std::function<asio::awaitable<HelperFrame>(HelperFrame)> waiting;
        bool onChatLane = false;
    };
    template <typename V, typename Handler>
    void serveQuick(const char* unreadable, Handler handler);
    template <typename V, typename Handler>
    void serveChat(const char* unreadable, Handler handler);
    template <typename V, typename Handler>
    void serveWaiting(const char* unreadable, Handler handler);
    void serveVerbs();
    void serveWorkVerbs();

    // Constant after construction.
    const HelperHostSetup m_setup;
    std::map<std::string, Served, std::less<>> m_verbs;
    const std::chrono::steady_clock::time_point m_born;
    // The chat verbs, one at a time in arrival order; the strand itself may be posted to from any thread.
    asio::strand<asio::any_io_executor> m_chatLane;

    // Guarded by m_linkLock.
    mutable std::mutex m_linkLock;
    std::shared_ptr<HelperChannel> m_link;
    std::shared_ptr<HelperChannel> m_pairing;  // the channel being dialled or paired, for stop()
    bool m_stopping = false;
    std::condition_variable m_stopped;
};

}  // namespace velmor
