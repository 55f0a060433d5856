#include <dirent.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <latch>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "tests/helper/guard/GuardTestSupport.h"
#include "tests/support/Eventually.h"
#include "velmor_helper/guard/ApprovalCardDesk.h"
#include "velmor_helper/guard/FileProjectStore.h"
#include "velmor_helper/guard/SessionGuardBook.h"

namespace velmor {
namespace {

int threadCount() {
    int count = 0;
    if (DIR* dir = ::opendir("/proc/self/task")) {
        while (dirent* entry = ::readdir(dir))
            if (entry->d_name[0] != '.') ++count;
        ::closedir(dir);
    }
    return count;
}

// Approve calls from 40 sessions, 12 at a time in each, far past both card limits, while a person
// answers, waits run out and sessions close, all at once.
TEST(CardDeskFlood, EveryCallGetsOneReplyAndTheLimitsHold) {
    constexpr int kSessions = 40;
    constexpr int kPerSession = 12;
    auto store = std::make_shared<FileProjectStore>();
    auto book =
        std::make_shared<SessionGuardBook>([] { return std::chrono::system_clock::now(); }, nullptr, store);
    auto desk = std::make_shared<ApprovalCardDesk>(book, 1.5);

    std::mutex lock;
    std::vector<std::vector<CardFacts>> lists;
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    std::condition_variable filledChanged;
    bool filled = false;
    desk->setOnChange([&](const std::vector<CardFacts>& cards) {
        if (inside.fetch_add(1) != 0) overlapped = true;
        {
            std::lock_guard hold(lock);
            lists.push_back(cards);
            if (cards.size() == ApprovalCardDesk::kInAll) filled = true;
        }
        filledChanged.notify_all();
        inside.fetch_sub(1);
    });

    std::vector<std::string> sessions;
    for (int s = 0; s < kSessions; ++s) {
        sessions.push_back("flood" + std::to_string(s));
        GuardSetup setup;
        setup.home = "/home/nobody";
        book->open(sessions.back(), setup);
        book->canary(sessions.back());
    }

    std::atomic<int> replies{0};
    std::atomic<bool> stop{false};
    std::latch ready(kSessions * kPerSession + 1);
    std::vector<std::thread> callers;
    // Callers start a round of sessions at a time, so whichever wake first, the desk fills from
    // many sessions, odd and even alike.
    for (int c = 0; c < kPerSession; ++c) {
        for (int s = 0; s < kSessions; ++s) {
            callers.emplace_back([&, s, c] {
                auto request = guardtest::bash("rm -rf build" + std::to_string(c), "/tmp");
                request.toolUseID = "t" + std::to_string(s) + "-" + std::to_string(c);
                (void)book->decide(sessions[s], request);
                ready.arrive_and_wait();
                (void)desk->approve(sessions[s], request);
                replies.fetch_add(1);
            });
        }
    }
    ready.arrive_and_wait();
    const int baseline = threadCount();

    int most = baseline;
    std::thread person([&] {
        // The person starts once the desk has been full: answering from the first card on, a
        // quick person on a slow machine could keep it one short of full for the whole flood.
        // Nothing leaves the desk before then (a wait that runs out leaves its card open), so
        // the flood fills it unless the desk is at fault; the bound only keeps such a fault short.
        {
            std::unique_lock hold(lock);
            filledChanged.wait_for(hold, std::chrono::seconds(30), [&] { return filled; });
        }
        std::mt19937 random(7);
        while (!stop) {
            // The person answers and closes only the even sessions; the odd ones' waits run out.
            auto open = desk->open();
            std::erase_if(open, [](const CardFacts& card) { return card.session.back() % 2 == 1; });
            if (!open.empty()) {
                const auto& card = open[random() % open.size()];
                desk->answer(CardAnswerWire{card.id, random() % 2 ? CardChoice::Once : CardChoice::No});
            }
            if (random() % 8 == 0) desk->closeSession(sessions[2 * (random() % (sessions.size() / 2))]);
            // A person's pace: the answers spread over the callers' waits.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    // The desk itself starts no thread per card: the count stays that of the callers.
    test::eventually([&] {
        most = std::max(most, threadCount() - 1);  // less the answering thread
        return replies >= kSessions * kPerSession;
    });
    stop = true;
    person.join();
    for (auto& t : callers) t.join();
    for (const auto& session : sessions) desk->closeSession(session);

    EXPECT_EQ(replies.load(), kSessions * kPerSession);
    EXPECT_LE(most, baseline);
    EXPECT_FALSE(overlapped) << "two card lists were handed on at once";
    EXPECT_TRUE(desk->open().empty());

    std::lock_guard hold(lock);
    ASSERT_FALSE(lists.empty());
    EXPECT_TRUE(lists.back().empty());
    // Lists arrive in order: a card that left never comes back, and no list breaks a limit.
    std::set<std::string> gone;
    std::set<std::string> previous;
    std::size_t fullest = 0;
    bool late = false;
    for (const auto& list : lists) {
        std::map<std::string, std::size_t> perSession;
        std::set<std::string> now;
        for (const auto& card : list) {
            EXPECT_FALSE(gone.count(card.id)) << card.id << " came back";
            ++perSession[card.session];
            late = late || card.late;
            now.insert(card.id);
        }
        for (const auto& id : previous)
            if (!now.count(id)) gone.insert(id);
        previous = std::move(now);
        fullest = std::max(fullest, list.size());
        EXPECT_LE(list.size(), ApprovalCardDesk::kInAll);
        for (const auto& [session, count] : perSession)
            EXPECT_LE(count, ApprovalCardDesk::kPerSession) << session;
    }
    EXPECT_EQ(fullest, ApprovalCardDesk::kInAll) << "the flood never filled the desk";
    EXPECT_TRUE(late) << "no wait ran out";
}

}  // namespace
}  // namespace velmor
