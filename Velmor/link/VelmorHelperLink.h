#pragma once
// The application's end of the link to velmor-helper. It listens on "velmor-helper.sock" in the
// private runtime folder, starts the helper through the runner with a fresh launch secret for
// every start, answers the helper's dial with the challenge handshake, keeps the one paired
// channel, starts the helper again when it does not pair in time or its link closes (at most 3
// starts in 5 minutes), and gives up with a one-line reason otherwise. Over the paired channel it
// sends requests (matched to replies by id) and routes the frames the helper pushes.
//
// Threads: every member and operation belongs to the main thread. Other threads (one accepting
// per listener, one pairing per connection, at most 8 at once, and one reading and one sending per
// paired channel; the sender writes requests in the order they were made) hand their results over through
// MainThreadPoster; staleness is settled here by comparing generations and channels, not by locks.
//
// Request limits: a request's time limit is counted from the moment its frame is fully written
// (a request that waits behind another frame's write is bounded by the same limit on its own).
// Quick verbs get 5 s. The verbs the table marks slow (the chat's turn and every work verb,
// answered by the helper within its own 4 s or 4.8 s bounds) get 10 s, so the helper's own answer,
// success or refusal, arrives well before the app would report the request as failed while the
// helper is still carrying it out.

#include <QObject>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Velmor/core/Clock.h"
#include "Velmor/link/HelperLauncher.h"
#include "Velmor/link/HelperLinkState.h"
#include "shared/cards/CardFacts.h"
#include "shared/chat/ChatEventWire.h"
#include "shared/concurrency/ClosableQueue.h"
#include "shared/concurrency/OneShot.h"
#include "shared/core/Status.h"
#include "shared/files/UniqueFd.h"
#include "shared/link/HelperHandshake.h"
#include "shared/link/HelperListener.h"
#include "shared/link/HelperVerbs.h"
#include "shared/work/WorkListWire.h"

namespace velmor {

class MainThreadPoster;

class VelmorHelperLink : public QObject {
    Q_OBJECT

public:
    static constexpr int kMaxProving = 8;
    static constexpr int kMaxStarts = 3;
    static constexpr double kStartWindowSeconds = 300;
    // The reader waits as long as the link lives (dropping the link shuts the socket, which ends
    // the wait at once); the bound only keeps each wait finite, so an idle link wakes nothing.
    static constexpr double kReaderWait = 86'400;
    // A helper that has not paired but still runs is most likely waiting for an earlier helper to
    // finish shutting down (its lock wait is 42 s): it is waited for this long before another start.
    static constexpr double kStillStartingSeconds = 50;
    // What the person reads when a request finds no helper, or the helper does not answer it.
    static constexpr const char* kNotRunning = "Velmor's helper is not running yet. Try again in a moment.";
    static constexpr const char* kNoAnswer = "Velmor's helper did not answer. Try again in a moment.";

    struct Deps {
        std::string socketPath;
        std::optional<std::string> helperPath;     // the helper program, or none in this copy
        std::shared_ptr<HelperLauncher> launcher;  // required
        double pairWait = 10.0;
        double requestWait = 5.0;
        double slowRequestWait = 10.0;
        // The socket's folder made private before the listener opens; ok when there is nothing to do.
        std::function<Status()> prepareSocketFolder;
        // Opens the listener on the socket path; SocketListener::open unless a test hands in another.
        std::function<WireResult<std::shared_ptr<HelperListener>>(const std::string&)> openListener;
        std::function<std::chrono::steady_clock::time_point()> now;
        // Runs the pair and request waits; a QtClock of the link's own when null.
        Clock* timers = nullptr;
        std::function<void(const std::string&)> log;  // one line, beginning "Helper link: "
        // How long stop() waits for the sender to write the helper's stop request. A helper that
        // takes nothing in that time has its socket shut and is sent SIGTERM instead.
        double stopWait = 1.0;
        // Sends `signal` to the process behind the pidfd opened when the helper paired; true when
        // sent. pidfd_send_signal unless a test hands in another.
        std::function<bool(int pidfd, int signal)> signalHelper;

        // The application's own: the runtime folder of the places module, the helper program next to
        // Velmor, the application log; its waits on `timers`.
        static Deps forApp(std::shared_ptr<HelperLauncher> launcher, Clock* timers);
    };

    explicit VelmorHelperLink(Deps deps, QObject* parent = nullptr);
    ~VelmorHelperLink() override;

    void start();
    // Tells a paired helper to stop and waits up to `stopWait` for the request to be written, so a
    // quit that follows at once still reaches the helper; one that cannot be written ends it.
    void stop();
    const HelperLinkState& state() const { return m_state; }
    double pairWait() const { return m_setup.pairWait; }
    const std::string& socketPath() const { return m_setup.socketPath; }

    // How many frames have been read from the helper, counted as they arrive (before the main
    // thread takes them): any thread. A helper that says anything at all moves it.
    std::uint64_t heard() const { return m_heard->load(std::memory_order_relaxed); }

    // The helper's open approval cards, whole, as it last sent them.
    const std::vector<CardFacts>& cards() const { return m_cards; }

    using Reply = std::function<void(WireResult<HelperFrame>)>;
    // One request; the reply frame whatever its ok, or a failure (closed, timedOut, a send's).
    void request(const std::string& verb, std::optional<std::string> payload, Reply done);

    // Why a call gave no reply: the link failed or the helper did not answer in time, the helper
    // refused with its own sentence, or the request or its reply did not fit the verb's table row.
    struct CallFailure {
        enum class Kind { Link, Refused, Unreadable };
        Kind kind = Kind::Link;
        std::string why;
        bool operator==(const CallFailure&) const = default;
    };
    template <typename Reply>
    using CallResult = Result<Reply, CallFailure>;

    // One verb of the link's table, its request written and its reply read through the table.
    // Answers once, on the main thread.
    template <typename V>
    void call(const typename V::Request& given, std::function<void(CallResult<typename V::Reply>)> done) {
        auto frame = verbs::requestFrame<V>(0, given);
        if (!frame)
            return done(
                CallFailure{CallFailure::Kind::Unreadable, verbs::unreadableRequest(V::name).message()});
        request(std::string(V::name), std::move(frame->payload),
                [done = std::move(done)](WireResult<HelperFrame> reply) {
                    if (!reply)
                        return done(CallFailure{CallFailure::Kind::Link, reply.failure().description()});
                    if (reply->ok != true)
                        return done(CallFailure{CallFailure::Kind::Refused, reply->why.value_or("")});
                    auto typed = verbs::readReply<V>(*reply);
                    if (!typed)
                        return done(CallFailure{CallFailure::Kind::Unreadable, typed.status().message()});
                    done(std::move(typed.value()));
                });
    }

    void refreshCards();
    void answer(const std::string& cardID, CardChoice choice);

    // The time limit of one request, counted from its completed write.
    double requestLimit(const std::string& verb) const;
    // Requests written and not yet answered or failed.
    std::size_t requestsWaiting() const { return m_pending.size(); }
    // Dials whose handshake runs now, at most kMaxProving; any thread.
    int provingNow() const;
    // Runs `work` after `seconds` on the link's timers while the link lives.
    void later(double seconds, std::function<void()> work);

signals:
    void stateChanged();
    void cardsChanged();
    // A "chat" push for the chat thread, decoded here; one that does not decode is dropped.
    void chatEvent(const ChatEventWire& event);
    // The paired channel went away: the chat thread ends a turn the helper had taken.
    void linkDropped();
    // A "work" push for the background-work model, decoded here; one that does not decode is dropped.
    void workListReceived(const WorkListWire& list);
    // Just paired: the background-work model asks for the work list.
    void workRefreshWanted();

private:
    struct SecretBox;
    struct Pending {
        std::string verb;
        Reply done;
        bool written = false;
    };

    Status openListener();
    void launch();
    // After each pair wait: start again, unless the helper started last still runs.
    void awaitPairing(std::int64_t generation);
    bool runnerStart(const std::string& helperPath, const LaunchSecret& secret, std::int64_t generation);
    void fail(const std::string& reason);
    void listenerEnded(const std::shared_ptr<HelperListener>& listener, const std::string& sentence);
    void paired(const std::shared_ptr<HelperChannel>& channel, const HelperHandshake::HelperHello& hello,
                std::int64_t generation);
    void dropped(const std::shared_ptr<HelperChannel>& channel);
    void dropChannel();
    void delivered(const HelperFrame& frame, const std::shared_ptr<HelperChannel>& channel);
    void written(std::int64_t id, const WireResult<void>& result);
    void finish(std::int64_t id, WireResult<HelperFrame> result);
    void setState(HelperLinkState state);
    void setCards(std::vector<CardFacts> cards);
    void log(const std::string& line) const;

    static void acceptLoop(std::shared_ptr<HelperListener> listener, std::shared_ptr<SecretBox> box,
                           std::shared_ptr<MainThreadPoster> poster, VelmorHelperLink* link);
    static void pairOne(std::shared_ptr<HelperChannel> channel, std::shared_ptr<SecretBox> box,
                        std::shared_ptr<MainThreadPoster> poster, VelmorHelperLink* link);
    using SendQueue = ClosableQueue<HelperFrame>;
    static void sendLoop(std::shared_ptr<HelperChannel> channel, std::shared_ptr<SendQueue> queue,
                         OneShot<bool> ended, std::shared_ptr<MainThreadPoster> poster,
                         VelmorHelperLink* link);
    using Heard = std::atomic<std::uint64_t>;
    static void readLoop(std::shared_ptr<HelperChannel> channel, std::shared_ptr<Heard> heard,
                         std::shared_ptr<MainThreadPoster> poster, VelmorHelperLink* link);

    // Constant after construction.
    Deps m_setup;
    std::unique_ptr<Clock> m_ownTimers;
    // Cleared when the link goes; a wait that falls due later finds it gone.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    std::shared_ptr<MainThreadPoster> m_poster;
    std::shared_ptr<SecretBox> m_current;
    std::shared_ptr<Heard> m_heard = std::make_shared<Heard>(0);  // shared with the readers

    // Main thread only.
    HelperLinkState m_state;
    std::shared_ptr<HelperListener> m_listener;
    std::shared_ptr<HelperChannel> m_channel;
    std::shared_ptr<SendQueue> m_sendQueue;  // the paired channel's sender
    OneShot<bool> m_senderEnded;             // set when that sender has written all and shut
    // The paired helper, opened by the kernel's peer pid while its connection was live, so a
    // signal can never reach a later process that reused the pid.
    UniqueFd m_helperProcess;
    std::map<std::int64_t, Pending> m_pending;
    std::int64_t m_nextID = 1;
    std::deque<std::chrono::steady_clock::time_point> m_starts;
    std::optional<long> m_startedPid;  // the helper the last start began, as the runner named it
    std::chrono::steady_clock::time_point m_startedAt;
    std::int64_t m_generation = 0;
    std::vector<CardFacts> m_cards;
};

}  // namespace velmor
