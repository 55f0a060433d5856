#pragma once
// Keeps the hosted Claude Code sessions of the chat: at most one running session per conversation
// and per place (life, real folder, talking or acting), reused while the turn's shape fits,
// resumed from the spend record's last session when the helper no longer holds it, or started
// afresh from the conversation's kept words. It applies the spending caps and start rates, books
// one spend line per turn and ends each turn's event stream exactly once.
//
// The host is an actor: every operation runs on its strand, one at a time, and a wait (a start, a
// stop, a send, the resume probe) lets other operations run in between, so state is looked at
// again after every co_await. Callers may be on any executor.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/strand.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "shared/agent/AgentSession.h"
#include "shared/agent/SessionSpec.h"
#include "shared/agent/Turn.h"
#include "shared/core/Status.h"
#include "velmor_helper/host/HostRefusal.h"
#include "velmor_helper/host/SpendLimits.h"
#include "velmor_helper/records/HostRecord.h"
#include "velmor_helper/records/KeptText.h"
#include "velmor_helper/records/TalkID.h"

namespace velmor {

struct HostTurn {
    // Every event of the turn, `ended` last; finished when the turn ends.
    std::shared_ptr<AgentEventStream> events;
    // The turn went to a fresh session whose first message carried the kept words.
    bool fromKeptText = false;
};

class SessionHost : public std::enable_shared_from_this<SessionHost> {
public:
    static constexpr double kCent = 0.01;
    static constexpr std::chrono::seconds kProbeWait{60};
    static constexpr const char* kSettlingNote = RecordTally::kSettlingNote;

    // Starts one hosted session (its SessionSpec already carries the brake); the error is its description.
    using Started = std::variant<std::shared_ptr<AgentSession>, std::string>;
    using Start = std::function<asio::awaitable<Started>(SessionSpec spec, std::optional<SessionID> resume)>;
    using Limits = std::function<SpendLimits()>;
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    struct Place {
        LifeID life;
        std::string folder;
        SessionSpec::Kind kind = SessionSpec::Kind::talking;
        bool operator==(const Place&) const = default;
        bool operator<(const Place& other) const;
    };

    // `record` and `kept` must outlive the host.
    static std::shared_ptr<SessionHost> make(asio::any_io_executor executor, Start start, HostRecord& record,
                                             KeptText& kept, Limits limits, Clock now = {});

    asio::awaitable<Result<HostTurn, HostFailure>> send(TalkID talk, SessionSpec spec, Turn turn);
    // Asks every session of the conversation to stop and waits for each; nothing is written.
    asio::awaitable<void> stop(TalkID talk);
    // The conversation now goes on in the person's terminal: its next start is fresh, from the kept
    // words, never a resume of the session the person now holds.
    asio::awaitable<void> forgetSession(TalkID talk);
    asio::awaitable<void> stopAll();

    // How long a resumed session may stay silent before it counts as working (tests shorten it).
    void setProbeWait(std::chrono::milliseconds wait) { m_probeWait = wait; }

    // The form places compare paths in: the real path, else the lexically normal absolute path.
    static std::string real(const std::string& path);
    static SessionSpec braked(SessionSpec spec, std::optional<double> room);
    static double talkSpent(const std::vector<RecordLine>& lines, const TalkID& talk);
    static double standInsSinceTotal(const std::vector<RecordLine>& lines, const TalkID& talk,
                                     const std::string& today);
    static bool settledSinceTotal(const std::vector<RecordLine>& lines, const TalkID& talk);

    struct Shape {
        bool webSearch = false;
        std::optional<std::string> handIn;
        bool trusted = false;
        std::vector<std::string> added;
        std::optional<std::string> model;
        std::string program;
        Edges edges;
        InstructionText persona;
        bool operator==(const Shape&) const = default;
        static Shape of(const SessionSpec& spec);
    };

private:
    struct Charge {
        double charge = 0;
        double replaces = 0;
        std::optional<double> total;
        std::optional<std::string> note;
        double own = 0;
    };
    struct Live {
        std::uint64_t id = 0;
        Place place;
        TalkID talk;
        Shape shape;
        std::shared_ptr<AgentSession> session;
        std::string how;
        bool oneShot = false;
        std::optional<double> brake;
        std::optional<SessionID> sessionID{};
        bool started = false;
        bool turnRunning = false;
        std::shared_ptr<AgentEventStream> sink{};
        std::vector<AgentEvent> buffer{};
        bool probing = false;
        std::optional<bool> probeOutcome{};
        std::function<void()> probeWake = nullptr;
        std::optional<Charge> pendingCharge{};
        bool retiring = false;
        bool handedOff = false;
        double own = 0;
    };
    using LivePtr = std::shared_ptr<Live>;
    // Thrown inside the host's own steps and turned into the send's failure value at its edge.
    struct Failed {
        HostFailure failure;
    };

    SessionHost(asio::any_io_executor executor, Start start, HostRecord& record, KeptText& kept,
                Limits limits, Clock now);

    static asio::awaitable<std::optional<Result<HostTurn, HostFailure>>> sendEntry(
        std::shared_ptr<SessionHost> self, TalkID talk, SessionSpec spec, Turn turn);
    static asio::awaitable<void> stopEntry(std::shared_ptr<SessionHost> self, TalkID talk);
    static asio::awaitable<void> forgetEntry(std::shared_ptr<SessionHost> self, TalkID talk);
    static asio::awaitable<void> stopAllEntry(std::shared_ptr<SessionHost> self);
    static asio::awaitable<void> stopSession(std::shared_ptr<AgentSession> session);
    asio::awaitable<Result<HostTurn, HostFailure>> sendOnStrand(TalkID talk, SessionSpec spec, Turn turn);
    asio::awaitable<HostTurn> sendSteps(const TalkID& talk, const SessionSpec& spec, const Turn& turn,
                                        const Place& place, bool& personKept);
    asio::awaitable<LivePtr> launch(const SessionSpec& spec, const Place& place, const TalkID& talk,
                                    const Shape& shape, const std::optional<SessionID>& resume,
                                    const std::string& how);
    asio::awaitable<bool> probe(LivePtr live, Turn turn);
    asio::awaitable<void> retire(LivePtr live);
    void retireNow(const LivePtr& live);
    asio::awaitable<void> stopOnStrand(TalkID talk);
    asio::awaitable<void> stopAllOnStrand();
    static asio::awaitable<void> readEvents(std::shared_ptr<SessionHost> self, std::uint64_t id,
                                            std::shared_ptr<AgentEventStream> events);

    void route(std::uint64_t id, AgentEvent event);
    void gone(std::uint64_t id);
    void finishTurn(const LivePtr& live, const TurnEnd& end);
    void endProbe(const LivePtr& live, bool verdict);
    void unmap(const Live& live);
    void release(const TalkID& talk, const Place& place);
    void attach(const LivePtr& live, std::shared_ptr<AgentEventStream> sink);
    void forward(Live& live, AgentEvent event);

    void write(const RecordLine& line);
    void writeOrHold(RecordLine line);
    RecordTally readRecord();
    void recheckBroken();
    void keep(const TalkID& talk, const std::string& who, const std::string& text,
              const std::optional<SessionID>& session, const std::optional<Place>& place);
    [[noreturn]] void refuse(const HostRefusal& refusal);
    std::optional<double> capsLeft(const RecordTally& record);
    std::optional<double> moneyLeft(const RecordTally& record, double provisional);
    asio::awaitable<std::optional<double>> roomForNewProcess(const TalkID& talk, bool settling);
    double others(const TalkID& talk) const;
    void checkStarts(const RecordTally& record);
    RecordLine stamped(const std::string& event) const;
    LivePtr current(const std::map<TalkID, std::uint64_t>& map, const TalkID& talk) const;
    LivePtr currentAt(const Place& place) const;
    bool stopAsked(const TalkID& talk) const { return m_stopRequested.count(talk) != 0; }

    // Constant after construction.
    asio::strand<asio::any_io_executor> m_strand;
    Start m_start;
    HostRecord& m_record;
    KeptText& m_kept;
    Limits m_limits;
    Clock m_now;
    std::chrono::milliseconds m_probeWait = kProbeWait;

    // Only touched on m_strand.
    std::uint64_t m_nextID = 1;
    std::map<std::uint64_t, LivePtr> m_lives;
    std::map<Place, std::uint64_t> m_byPlace;
    std::map<TalkID, std::uint64_t> m_byTalk;
    std::set<TalkID> m_inFlight;
    std::map<Place, TalkID> m_placeInFlight;
    std::set<TalkID> m_stopRequested;
    std::optional<std::string> m_broken;
    std::size_t m_knownLines = 0;
    std::uint64_t m_knownBytes = 0;
    std::map<TalkID, double> m_reserved;
    std::map<TalkID, bool> m_settled;
    std::vector<RecordLine> m_unwritten;
};

}  // namespace velmor
