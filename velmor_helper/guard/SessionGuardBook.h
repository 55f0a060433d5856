#pragma once
// The helper's one memory of the permission guard: per hosted session its setup, whether its
// guard hooks have started (the canary), the calls it decided, the person's once-allows and
// grants, and the turn whose safety copy a write waits for. Every decision goes through the pure
// rules; the book adds the canary, once-allows, the record of checked calls and the safety copy.
//
// One plain lock guards the entries and is held only for short reads and changes: never while the
// rules decide, the project store is used or the snapshot store copies. The card desk may call in
// while holding its own lock (desk, then book); the book never calls the desk. Any thread.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "shared/guard/CommandYes.h"
#include "shared/guard/GuardAsk.h"
#include "shared/guard/GuardRequest.h"
#include "shared/guard/GuardVerdict.h"
#include "velmor_helper/guard/FileProjectStore.h"
#include "velmor_helper/guard/GuardSetup.h"
#include "velmor_helper/services/GuardBook.h"
#include "velmor_helper/services/SnapshotStore.h"

namespace velmor {

class BootAlarm;

class SessionGuardBook : public GuardBook {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    static constexpr std::size_t kMaxReports = 100000;
    static constexpr std::size_t kMaxReceived = 10000;
    static constexpr std::size_t kMaxChecked = 10000;
    static constexpr std::size_t kMaxOnce = 100;
    static constexpr std::size_t kMaxOnceUsed = 1000;
    static constexpr std::chrono::seconds kOnceFresh{600};
    // Ended sessions whose piece is remembered, oldest forgotten first.
    static constexpr std::size_t kMaxPieceSessions = 1000;

    static constexpr const char* kUnknownSession =
        "Velmor's guard does not know this session. Nothing was done.";
    static constexpr const char* kNoCanary =
        "Velmor's guard did not start for this session. Nothing was done.";
    static constexpr const char* kCopyFailed = "Velmor could not make a safety copy before this write: ";
    static constexpr const char* kWaitsForPerson =
        "Velmor found a change that makes code run later and is asking the person about it. Nothing was "
        "done; wait for their answer before you go on.";

    struct OnceAllow {
        std::string key;
        std::optional<GuardAsk> ask;
        std::chrono::system_clock::time_point given;
        bool operator==(const OnceAllow&) const = default;
    };
    using Checked = std::pair<GuardRequest, GuardVerdict>;

    SessionGuardBook(Clock clock, std::shared_ptr<SnapshotStore> snapshots,
                     std::shared_ptr<FileProjectStore> store);

    // The request without its tool-use id as compact JSON: two calls that differ only in that id
    // share a key. A request that cannot be encoded gets a fresh random text that matches nothing.
    static std::string key(const GuardRequest& request);

    // Opening a background piece's session (setup.piece) hands it the once-allows and places the
    // person gave on the cards of the piece's earlier sessions after they ended.
    void open(const std::string& session, GuardSetup setup);
    // Forgets the session's entry (its hosted session ended). A piece's session leaves its
    // once-allows and places to the piece's next session.
    void close(const std::string& session);
    // The background piece a session (open or ended) belonged to, if any.
    std::optional<std::string> pieceOf(const std::string& session);
    // Told of each safety copy made (or found) before a write: the session, the copy's key and the
    // folder copied. Called outside the book's lock.
    using SnapshotWatch = std::function<void(const std::string& session, const std::string& snapshot,
                                             const std::string& folder)>;
    void setSnapshotWatch(SnapshotWatch watch);
    bool isOpen(const std::string& session);
    std::optional<GuardSetup> setup(const std::string& session);
    GuardVerdict decide(const std::string& session, const GuardRequest& request) override;
    // Makes the turn's safety copy before `request` changes anything (once per turn and folder;
    // later calls find it): the guard's own pass or allow does it, and so does the card desk for a
    // call the person allowed after a question. The refusal's words when it cannot be made.
    std::optional<std::string> safetyCopy(const std::string& session, const GuardRequest& request);
    std::optional<Checked> checked(const std::string& session, const std::string& toolUseID);
    bool usedOnce(const std::string& session, const std::string& toolUseID);
    void allowOnce(const std::string& session, const GuardRequest& request,
                   const std::optional<GuardAsk>& ask);
    void grantPlace(const std::string& session, const std::string& host, bool forProject);
    bool grantCommand(const std::string& session, const std::string& command, const std::string& folder,
                      bool forProject);
    bool canary(const std::string& session) override;
    bool canarySeen(const std::string& session);
    // True once the canary came, false at the end of `seconds` or once the session is closed; 0
    // seconds or fewer answers at once. Armed once for its end: the canary or the close ends it.
    asio::awaitable<bool> waitCanary(std::string session, double seconds);
    // The same up to `deadline()`, looked at again each time the caller rings `alarm` (the deadline
    // may have moved). The alarm runs on the caller's executor and serves one wait at a time.
    asio::awaitable<bool> waitCanary(std::string session, std::shared_ptr<BootAlarm> alarm,
                                     std::function<std::chrono::steady_clock::time_point()> deadline);
    // While a session waits for the person to answer a card about what a tool already did, each
    // call it makes is refused; calls nest, and each `true` is ended by one `false`.
    void waitForPerson(const std::string& session, bool waits);
    void beginTurn(const std::string& session);
    void received(const std::string& session, const std::vector<std::string>& addresses);
    bool reported(const std::string& session, const std::string& toolUseID);

    ProjectStore* store() override { return m_store.get(); }
    const std::shared_ptr<FileProjectStore>& projects() const { return m_store; }

private:
    // Insertion-ordered and bounded: past the limit the oldest key leaves, so a long session keeps
    // working on its newest calls instead of refusing them.
    template <typename V>
    struct Recent {
        std::unordered_map<std::string, V> values;
        std::deque<std::string> order;
        void put(const std::string& key, V value, std::size_t limit) {
            auto [at, fresh] = values.insert_or_assign(key, std::move(value));
            (void)at;
            if (!fresh) return;
            order.push_back(key);
            while (order.size() > limit) {
                values.erase(order.front());
                order.pop_front();
            }
        }
        const V* find(const std::string& key) const {
            auto at = values.find(key);
            return at == values.end() ? nullptr : &at->second;
        }
    };

    struct Entry {
        GuardSetup setup;
        std::optional<std::chrono::system_clock::time_point> canaryAt;
        Recent<std::chrono::system_clock::time_point> reports;
        std::set<std::string> received;
        std::vector<CommandYes> yeses;
        std::vector<std::string> places;
        Recent<Checked> checked;
        std::vector<OnceAllow> once;
        Recent<bool> onceUsed;
        std::string turn;
        int waitsFor = 0;  // cards about what a tool did that the person has not answered yet
        // The waits for the canary, rung when it comes or the session closes.
        std::vector<std::weak_ptr<BootAlarm>> canaryWaits;
    };

    // Whether the canary came; else, while the session is open, `alarm` is rung when it comes or
    // the session closes.
    enum class CanaryLook { seen, closed, waiting };
    CanaryLook watchCanary(const std::string& session, const std::shared_ptr<BootAlarm>& alarm);
    static void ringAll(Entry& entry);

    void applyOnce(Entry& entry, const GuardRequest& request, GuardVerdict& verdict);
    // The open entry of `session`, else of the session its piece runs now; null when neither is.
    Entry* liveFor(const std::string& session);

    // What a piece's ended sessions left for its next one.
    struct Left {
        std::vector<OnceAllow> once;
        std::vector<std::string> places;
        std::optional<std::string> project;
    };
    void addOnce(std::vector<OnceAllow>& once, OnceAllow allow);

    std::mutex m_lock;
    std::unordered_map<std::string, std::shared_ptr<Entry>> m_entries;
    Recent<std::string> m_pieceOf;                            // session → piece
    std::unordered_map<std::string, std::string> m_pieceNow;  // piece → its open session
    std::unordered_map<std::string, Left> m_left;             // piece → what waits for its next session
    Clock m_clock;
    std::shared_ptr<SnapshotStore> m_snapshots;
    std::shared_ptr<FileProjectStore> m_store;
    SnapshotWatch m_snapshotWatch;
};

}  // namespace velmor
