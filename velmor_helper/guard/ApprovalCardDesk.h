#pragma once
// The approval cards waiting for the person, and the held-push cards beside them. ask() raises a
// card and returns; a waiting card holds no thread, only a timer on the desk's executor, and its
// reply goes out when the person answers (carried on that executor), when its session closes, or
// when the wait runs out (from the timer). answer() comes from the link host; every change of the
// open cards goes to `onChange`, one list at a time and in order. An answer that comes after its
// call stopped waiting reaches the session through the guard book (grants, once-allows) and
// `onFollow`.
//
// Locks: `m_lock` guards all desk state and may take the guard book's lock inside it (desk, then
// book, never the other way). `m_pushLock` is taken before `m_lock` and held across `onChange`.
// Callbacks never run under `m_lock`. Any thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <thread>

#include "shared/cards/CardAnswerWire.h"
#include "shared/cards/CardFacts.h"
#include "shared/guard/ApproveReply.h"
#include "shared/guard/GuardAsk.h"
#include "shared/guard/GuardRequest.h"
#include "shared/text/ShownText.h"
#include "velmor_helper/guard/CardFollow.h"
#include "velmor_helper/guard/SessionGuardBook.h"
#include "velmor_helper/services/CardDesk.h"

namespace velmor {

class ApprovalCardDesk : public CardDesk, public std::enable_shared_from_this<ApprovalCardDesk> {
public:
    static constexpr std::size_t kPerSession = 8;
    static constexpr std::size_t kInAll = 24;
    static constexpr std::size_t kHeld = 16;
    static constexpr std::size_t kDetailBytes = 6000;
    static constexpr std::size_t kShownSpaces = ShownText::kShownSpaces;
    static constexpr std::size_t kDetailArgs = 20;
    static constexpr std::size_t kListBytes = 524288;
    // Host, family, server and tool are shown whole on a card; past this they are cut.
    static constexpr std::size_t kFieldBytes = 512;

    static constexpr const char* kNotChecked =
        "Velmor did not see this call checked, so it is not allowed. Nothing was done.";
    static constexpr const char* kTooMany =
        "Too many questions are waiting for the person. Nothing was done.";
    static constexpr const char* kWaiting =
        "Waiting for the person. Velmor has shown them a card; do the other parts of the work and do not try "
        "this again until they answer.";
    static constexpr const char* kSaidNo =
        "The person said no to this on Velmor's card. Do not try it another way.";
    static constexpr const char* kNotOnePlace =
        "Velmor cannot read this as one place, so it cannot be allowed.";
    static constexpr const char* kSoonProject =
        "Soon: a yes for this project, once Velmor can bring your files back. Until then it asks each time.";
    static constexpr const char* kTooLong =
        "This is too long for Velmor to show whole, so it cannot be allowed. Ask your AI for a shorter step.";

    using Follow = std::function<void(const CardFollow&)>;
    using HeldAnswer = std::function<void(CardChoice)>;

    // The waits' timers and the carrying of answers run on `executor`; without one the desk runs
    // its own, on one thread for all its cards. Made through make_shared only.
    ApprovalCardDesk(std::shared_ptr<SessionGuardBook> book, double wait,
                     std::optional<asio::any_io_executor> executor = std::nullopt);
    ~ApprovalCardDesk() override;

    void setOnChange(Change change) override;
    void setOnFollow(Follow follow);
    std::vector<CardFacts> open() override;
    bool answer(const CardAnswerWire& answer) override;
    ApproveReply approve(const std::string& session, const GuardRequest& request) override;
    void ask(const std::string& session, const GuardRequest& request, Reply reply) override;
    void closeSession(const std::string& session) override;
    double wait() const override { return m_wait; }

    // Raises a held-push card (its id and kind are the desk's); nothing at the limit.
    std::optional<std::string> raiseHeld(CardFacts card, HeldAnswer answer);
    // Raises a card about something a tool already did, of the card's own kind, answered through
    // `answer` like a held push; nothing at the limit.
    std::optional<std::string> raiseFound(CardFacts card, HeldAnswer answer);
    void dropHeld(const std::string& id);
    std::vector<CardFollow> follows();

    // The text as a card shows it (ShownText::bounded) and whether it had to be cut at `limit` bytes.
    static std::pair<std::string, bool> bounded(std::string_view text, std::size_t limit = kDetailBytes,
                                                ShownText::Reading reading = ShownText::Reading::Text);
    // The key under which a project may allow a call for good, or nothing.
    static std::optional<std::string> alwaysKey(const GuardRequest& request);
    // The same call, whatever its tool-use id, working folder or cut flag.
    static bool same(const GuardRequest& a, const GuardRequest& b);

private:
    struct Waiter {
        CardFacts card;
        GuardRequest request;
        std::optional<GuardAsk> asked;
        std::optional<CardChoice> choice;
        // Taken, under m_lock, by whichever of answer, close or expiry comes first.
        Reply reply;
        // A background piece's card: it stays open when its session closes, as a late one.
        bool outlives = false;
        std::unique_ptr<asio::steady_timer> expiry;
    };
    struct Held {
        CardFacts card;
        HeldAnswer answer;
    };

    CardFacts makeCard(const std::string& id, const std::string& session, const GuardRequest& request,
                       const std::optional<GuardAsk>& asked);
    ApproveReply carry(CardChoice choice, const Waiter& waiter, bool late);
    void expire(const std::string& id, const std::shared_ptr<Waiter>& waiter);
    void settle(std::shared_ptr<Waiter> waiter, CardChoice choice, Reply reply);
    void changed();
    void follow(const CardFollow& follow);
    std::vector<CardFacts> openLocked() const;
    std::string nextId(char prefix);

    std::shared_ptr<SessionGuardBook> m_book;
    double m_wait;
    // The desk's own executor when none was given; its thread sleeps between timers.
    // Shared with the desk's own thread, which frees it when the desk ended on that thread.
    std::shared_ptr<asio::io_context> m_ownIo;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> m_ownWork;
    std::thread m_ownThread;
    asio::any_io_executor m_executor;
    std::mutex m_lock;
    std::map<std::string, std::shared_ptr<Waiter>> m_waiters;
    std::vector<std::string> m_order;
    std::uint64_t m_next = 1;
    Change m_onChange;
    Follow m_onFollow;
    std::vector<CardFollow> m_follows;
    std::map<std::string, Held> m_held;
    std::mutex m_pushLock;
};

}  // namespace velmor
