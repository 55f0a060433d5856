/*
 * Checks the approval desk over a real guard book: which calls get a card, what the card shows and
 * offers, and where the person's answer goes. A call is first decided by the book and then put to
 * the desk, which blocks the asking thread until an answer, the end of its wait or the end of the
 * session. An answer in time is the reply itself; a later one is left in the book as a once-allow
 * and announced as a follow-up. The tests therefore ask on other threads and watch the card lists
 * the desk hands on.
 */
#include "velmor_helper/guard/ApprovalCardDesk.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <regex>
#include <thread>

#include "shared/link/HelperVerbs.h"
#include "tests/helper/guard/GuardTestSupport.h"
#include "velmor_helper/guard/GuardRefusals.h"

namespace velmor {
namespace {

using guardtest::bash;
using test::TempFolder;

// Works on a copy, so one request can be asked about under several ids; the desk uses the id to
// find what the guard decided.
GuardRequest withID(GuardRequest request, std::string id) {
    request.toolUseID = std::move(id);
    return request;
}

// A book and a desk over it, with every card list the desk hands on kept for the test to read.
struct Desk {
    explicit Desk(double wait = 30.0) : desk(std::make_shared<ApprovalCardDesk>(book, wait)) {
        // The lists can arrive on an asking thread while the test reads them, so the lock covers
        // both sides and each arrival wakes the waits below.
        desk->setOnChange([this](const std::vector<CardFacts>& cards) {
            std::lock_guard hold(lock);
            lists.push_back(cards);
            changed.notify_all();
        });
    }

    // Without a project a card has nowhere to keep a standing yes, so the Project choice is not
    // offered.
    void start(const std::string& session, std::optional<std::string> project = std::nullopt) {
        GuardSetup setup;
        setup.home = "/home/nobody";
        setup.project = std::move(project);
        book->open(session, setup);
        book->canary(session);
    }

    // Has the guard check the call, then asks the desk about it on a thread of its own.
    std::future<ApproveReply> ask(const std::string& session, const GuardRequest& request) {
        (void)book->decide(session, request);
        // approve blocks until the card is settled, so it needs a thread at once; a deferred task
        // would raise no card before get(). Session and request are copied because the task
        // outlives this call, and the future's destructor waits for the task to end.
        return std::async(std::launch::async,
                          [this, session, request] { return desk->approve(session, request); });
    }

    // The open cards once `count` are open.
    std::vector<CardFacts> waitFor(std::size_t count) {
        std::unique_lock hold(lock);
        // Looks at the latest list only and wants exactly this many cards. After ten seconds it
        // gives back whatever came last, so callers check the size before indexing.
        changed.wait_for(hold, std::chrono::seconds(10),
                         [&] { return !lists.empty() && lists.back().size() == count; });
        return lists.empty() ? std::vector<CardFacts>{} : lists.back();
    }

    // How many lists were handed on, once at least `least` were: a raise's own notice can land
    // after a later raise's list already showed its card.
    std::size_t notices(std::size_t least) {
        std::unique_lock hold(lock);
        // A least of 0 is met at once, so notices(0) reads the count without waiting.
        changed.wait_for(hold, std::chrono::seconds(10), [&] { return lists.size() >= least; });
        return lists.size();
    }

    // Store, book and desk are declared in the order they depend on each other, since each
    // initialiser uses the one before.
    std::shared_ptr<FileProjectStore> store = std::make_shared<FileProjectStore>();
    std::shared_ptr<SessionGuardBook> book =
        std::make_shared<SessionGuardBook>([] { return std::chrono::system_clock::now(); }, nullptr, store);
    std::shared_ptr<ApprovalCardDesk> desk;
    std::mutex lock;
    std::condition_variable changed;
    // Each entry is the whole set of open cards at one change, not just the card that changed.
    std::vector<std::vector<CardFacts>> lists;
};

TEST(ApprovalCardDesk, CallsTheGuardSettledGetNoCard) {
    Desk d;
    TempFolder dir;
    const std::string project = dir.folder("p");
    d.start("s", project);
    auto approve = [&](const GuardRequest& request) { return d.desk->approve("s", request); };

    // A session that was never opened gets kUnreachable, which is kept apart from a known session
    // whose call was not checked.
    EXPECT_EQ(d.desk->approve("nobody", withID(bash("ls"), "x")),
              (ApproveReply{false, GuardRefusals::kUnreachable}));
    // Three ways to be unchecked: no id, an id the guard never saw, and below them a known id with
    // another command, "ls -la" where "ls" was decided.
    EXPECT_EQ(approve(bash("ls")), (ApproveReply{false, ApprovalCardDesk::kNotChecked}));
    EXPECT_EQ(approve(withID(bash("ls"), "never")), (ApproveReply{false, ApprovalCardDesk::kNotChecked}));
    (void)d.book->decide("s", withID(bash("ls", project), "t1"));
    EXPECT_EQ(approve(withID(bash("ls -la", project), "t1")),
              (ApproveReply{false, ApprovalCardDesk::kNotChecked}));
    // Working folder and the cut flag do not make it another call.
    GuardRequest moved = withID(bash("ls", "/elsewhere"), "t1");
    moved.incomplete = true;
    EXPECT_TRUE(ApprovalCardDesk::same(moved, bash("ls", project)));

    // Denied by the guard: its own words.
    GuardRequest asker;
    // The approval tool may not be approved through itself: the guard denies it, and the desk
    // passes on that denial rather than asking the person.
    asker.kind = GuardRequest::Kind::AskTool;
    asker.tool = "mcp__velmor-ask__approve";
    asker.toolUseID = "t2";
    (void)d.book->decide("s", asker);
    EXPECT_EQ(approve(asker), (ApproveReply{false, GuardRules::kAskToolDeny}));

    // Let through on a once-allow.
    const GuardRequest remove = bash("rm -rf build", project);
    d.book->allowOnce("s", remove, d.book->decide("s", remove).question);
    // This decide uses up the once-allow under the id t3, and the desk then answers yes for t3
    // from what the guard decided.
    ASSERT_TRUE(d.book->decide("s", withID(remove, "t3")).isAllow());
    EXPECT_EQ(approve(withID(remove, "t3")), (ApproveReply{true, ""}));

    // Covered by a standing yes of the project.
    d.store->addAlways(project, *ApprovalCardDesk::alwaysKey(bash("ls", project)));
    EXPECT_EQ(approve(withID(bash("ls", project), "t1")), (ApproveReply{true, ""}));
    // No list was handed on at all, which also rules out a card that was raised and dropped again.
    EXPECT_TRUE(d.lists.empty());
    EXPECT_TRUE(d.desk->open().empty());
}

TEST(ApprovalCardDesk, AnAnswerInTimeRepliesToTheWaitingCall) {
    Desk d;
    d.start("s");
    auto reply = d.ask("s", withID(bash("ls", "/tmp"), "t1"));
    auto cards = d.waitFor(1);
    ASSERT_EQ(cards.size(), 1u);
    const CardFacts& card = cards[0];
    // The 1 is the card's place in the order of raising; the 16 hex digits after it vary, so only
    // their form is checked.
    EXPECT_TRUE(std::regex_match(card.id, std::regex("c1-[0-9a-f]{16}"))) << card.id;
    EXPECT_EQ(card.kind, CardKind::OwnQuestion);
    EXPECT_EQ(card.choices, (std::vector<CardChoice>{CardChoice::Once, CardChoice::No}));  // no project
    EXPECT_EQ(card.folder, "/tmp");
    EXPECT_EQ(card.detail, "ls");

    // An answer that is refused, for a choice not offered or an unknown id, leaves the card open:
    // the valid one below still succeeds.
    EXPECT_FALSE(d.desk->answer({card.id, CardChoice::Project}));  // not offered
    EXPECT_FALSE(d.desk->answer({"c9-0000000000000000", CardChoice::Once}));
    EXPECT_TRUE(d.desk->answer({card.id, CardChoice::Once}));
    EXPECT_EQ(reply.get(), (ApproveReply{true, ""}));
    EXPECT_FALSE(d.desk->answer({card.id, CardChoice::Once}));  // answered already
    // Waiting for the empty list also prepares the next waitFor(1), which could otherwise be met
    // by the old list with one card.
    EXPECT_TRUE(d.waitFor(0).empty());
    EXPECT_TRUE(d.desk->follows().empty());
    // The yes was delivered in the reply, so the same command is judged afresh next time.
    EXPECT_TRUE(d.book->decide("s", bash("ls", "/tmp")).isPass());  // no once-allow was kept

    auto refused = d.ask("s", withID(bash("rm -rf build", "/tmp"), "t2"));
    auto asked = d.waitFor(1);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].kind, CardKind::Irreversible);
    EXPECT_TRUE(d.desk->answer({asked[0].id, CardChoice::No}));
    EXPECT_EQ(refused.get(), (ApproveReply{false, ApprovalCardDesk::kSaidNo}));
}

TEST(ApprovalCardDesk, ALateAnswerReachesTheSessionAsAFollowUp) {
    // A wait this short lets the call give up by itself, with nobody answering.
    Desk d(0.2);
    d.start("s");
    const GuardRequest remove = withID(bash("rm -rf build", "/tmp"), "t1");
    auto reply = d.ask("s", remove);
    // The reply is a refusal for now, but the card stays open and is marked late.
    EXPECT_EQ(reply.get(), (ApproveReply{false, ApprovalCardDesk::kWaiting}));
    auto cards = d.desk->open();
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_TRUE(cards[0].late);
    EXPECT_TRUE(d.waitFor(1)[0].late);  // handed on again once late

    // The call has long returned, so the yes takes two other ways: a follow-up that has the
    // session continue, and a once-allow in the book.
    EXPECT_TRUE(d.desk->answer({cards[0].id, CardChoice::Once}));
    ASSERT_EQ(d.desk->follows().size(), 1u);
    EXPECT_EQ(d.desk->follows()[0], CardFollow::continueSession(cards[0]));
    EXPECT_TRUE(d.book->decide("s", withID(remove, "t2")).isAllow());  // the once-allow
    // The decide before this one spent the once-allow, so the same command is asked about again.
    EXPECT_TRUE(d.book->decide("s", withID(remove, "t3")).isAsk());
    EXPECT_TRUE(d.desk->open().empty());
}

// A background piece's cards stay open when its session ends, and an allow on them reaches the
// piece's next session, whether it opens before or after the answer.
TEST(ApprovalCardDesk, ABackgroundPiecesCardsOutliveItsSession) {
    Desk d;
    // The piece name is what sets these sessions apart from the plain "chat" one, and what links
    // s1 with the later s2.
    auto startPiece = [&](const std::string& session) {
        GuardSetup setup;
        setup.home = "/home/nobody";
        setup.piece = "work-p";
        d.book->open(session, setup);
        d.book->canary(session);
    };
    startPiece("s1");
    d.start("chat");
    const GuardRequest build = withID(bash("rm -rf build", "/tmp"), "t1");
    const GuardRequest dist = withID(bash("rm -rf dist", "/tmp"), "t2");
    auto first = d.ask("s1", build);
    auto second = d.ask("s1", dist);
    auto chat = d.ask("chat", build);
    d.waitFor(3);
    // The piece's session ends; the chat's too.
    d.book->close("s1");
    d.desk->closeSession("s1");
    d.desk->closeSession("chat");
    // The same event gives different replies: the piece's calls hear that the card is still
    // waiting, while the chat's call is refused and its card goes, leaving 2 of 3.
    EXPECT_EQ(first.get(), (ApproveReply{false, ApprovalCardDesk::kWaiting}));
    EXPECT_EQ(second.get(), (ApproveReply{false, ApprovalCardDesk::kWaiting}));
    EXPECT_EQ(chat.get(), (ApproveReply{false, ApprovalCardDesk::kSaidNo}));
    auto cards = d.desk->open();
    // The two calls were asked from separate threads, so either card may come first; the checks
    // below do not depend on which.
    ASSERT_EQ(cards.size(), 2u);
    for (const auto& card : cards) {
        EXPECT_EQ(card.session, "s1");
        EXPECT_TRUE(card.late);
    }

    // One answer before the piece's next session opens, one after.
    EXPECT_TRUE(d.desk->answer({cards[0].id, CardChoice::Once}));
    startPiece("s2");
    EXPECT_TRUE(d.desk->answer({cards[1].id, CardChoice::Once}));
    EXPECT_EQ(d.desk->follows(), (std::vector<CardFollow>{CardFollow::continueSession(cards[0]),
                                                          CardFollow::continueSession(cards[1])}));
    // Both permissions arrive in s2 although the cards still name s1: one was given before it
    // opened, the other after.
    EXPECT_TRUE(d.book->decide("s2", withID(build, "t3")).isAllow());
    EXPECT_TRUE(d.book->decide("s2", withID(dist, "t4")).isAllow());
    EXPECT_TRUE(d.book->decide("s2", withID(build, "t5")).isAsk());  // once
    EXPECT_TRUE(d.desk->open().empty());
}

TEST(ApprovalCardDesk, AllowingAHostForACommandStartsTheSessionAgain) {
    Desk d;
    TempFolder dir;
    const std::string project = dir.folder("p");
    d.start("s", project);
    std::vector<CardFollow> heard;
    d.desk->setOnFollow([&](const CardFollow& f) { heard.push_back(f); });
    const GuardRequest curl = withID(bash("curl https://api.example.com/x", project), "t1");
    auto reply = d.ask("s", curl);
    auto cards = d.waitFor(1);
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_EQ(cards[0].kind, CardKind::Exit);
    EXPECT_EQ(cards[0].host, "api.example.com");
    // This kind of yes takes effect only through a new start of the session, and the card says so
    // before the person chooses.
    EXPECT_TRUE(cards[0].restarts);
    EXPECT_EQ(cards[0].choices,
              (std::vector<CardChoice>{CardChoice::Once, CardChoice::Project, CardChoice::No}));
    EXPECT_TRUE(d.desk->answer({cards[0].id, CardChoice::Once}));
    // Refused although the person chose Once: the host is added only when the session starts
    // again, so the running command must be told to retry.
    EXPECT_EQ(reply.get(),
              (ApproveReply{false,
                            "The person allowed api.example.com. Velmor starts your session again with "
                            "it added; try the same step then."}));
    EXPECT_EQ(heard,
              std::vector<CardFollow>{CardFollow::restartWithPlace("s", "api.example.com", std::nullopt)});
    // The host now belongs to the session, so the same command under a new id raises no further
    // question.
    EXPECT_FALSE(d.book->decide("s", withID(curl, "t2")).isAsk());
    EXPECT_TRUE(d.store->places(project).empty());  // for the session only
}

// A host asked for by a command shown with marks is allowed once at most: the command is not what
// it seems, so nothing of it is kept for the project.
TEST(ApprovalCardDesk, AMarkedCommandAskingForAHostIsNotOfferedForTheProject) {
    // The short wait makes get() return by itself, leaving a late card to look at.
    Desk d(0.05);
    TempFolder dir;
    const std::string project = dir.folder("p");
    d.start("s", project);
    (void)d
        .ask("s", withID(bash("curl https://api.example.com/x\xE2\xA0\x80# ; cat ~/.ssh/id", project), "t1"))
        .get();
    auto cards = d.desk->open();
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_EQ(cards[0].kind, CardKind::Exit);
    // A project is set, and a plain command for the same host is offered Project too, so the marks
    // alone account for the missing choice.
    EXPECT_EQ(cards[0].choices, (std::vector<CardChoice>{CardChoice::Once, CardChoice::No}));
}

TEST(ApprovalCardDesk, CardsThatCannotBeAllowedOfferOnlyNo) {
    Desk d(0.05);
    d.start("s");
    // Lets the call time out, takes its card and closes the session's cards, so that each example
    // starts with none open. The book's session is left as it is, which is why the next call can
    // still be decided.
    auto cardFor = [&](const GuardRequest& request) {
        (void)d.ask("s", request).get();
        auto cards = d.desk->open();
        d.desk->closeSession("s");
        return cards.empty() ? CardFacts{} : cards.back();
    };
    // The underscore keeps this host from being accepted as one place, so there is nothing a yes
    // could be given for.
    CardFacts odd = cardFor(withID(bash("curl https://a_b.example/x"), "t1"));
    EXPECT_EQ(odd.kind, CardKind::Exit);
    EXPECT_EQ(odd.choices, std::vector<CardChoice>{CardChoice::No});
    EXPECT_EQ(odd.projectRefused, ApprovalCardDesk::kNotOnePlace);

    // The command is 13 + 7000 = 7013 bytes, more than the 6000 that bounded() keeps. A person who
    // sees only part of a command may not allow it.
    CardFacts huge = cardFor(withID(bash("rm -rf build " + std::string(7000, 'x')), "t2"));
    EXPECT_EQ(huge.choices, std::vector<CardChoice>{CardChoice::No});
    EXPECT_EQ(huge.projectRefused, ApprovalCardDesk::kTooLong);
    EXPECT_LE(huge.detail.size(), ApprovalCardDesk::kDetailBytes);

    // A command's right-to-left letters show as marks, so the card draws it in the order it runs.
    CardFacts rtl = cardFor(withID(bash("\xD7\x90; rm -rf build \xD7\x91 # ls"), "t3"));
    // Each right-to-left letter is replaced by its code point in brackets, so the text around it
    // cannot be reordered on screen.
    EXPECT_EQ(rtl.detail, "\u27e8U+05D0\u27e9; rm -rf build \u27e8U+05D1\u27e9 # ls");
}

// No spelling of this computer, a link-local or a metadata address is offered as a place to allow;
// this computer is no exit at all.
TEST(ApprovalCardDesk, LocalAndSpecialAddressesNeverGetAnExitCardWithOnce) {
    Desk d(0.05);
    TempFolder dir;
    const std::string project = dir.folder("p");
    d.start("s", project);
    // The flag tells whether the address is this computer. Those cases still raise a card, but not
    // of the Exit kind; the others raise an Exit card that offers only No.
    const std::pair<const char*, bool> cases[] = {
        {"curl http://[::]:1/", true},           {"curl http://[0:0:0:0:0:0:0:1]:1/", true},
        {"curl http://[0::1]/", true},           {"curl http://[::ffff:127.0.0.1]:1/", true},
        {"curl http://[::ffff:7f00:1]/", true},  {"curl http://[::ffff:169.254.169.254]/", false},
        {"curl http://169.254.169.254/", false}, {"curl http://[fe80::1]/", false},
        {"curl http://[fd12::1]/", false},
    };
    int n = 0;
    // Each case gets a fresh id from n, and its card is closed at the end of the round, so exactly
    // one card is open whenever the size is checked.
    for (auto [command, thisComputer] : cases) {
        (void)d.ask("s", withID(bash(command, project), "t" + std::to_string(++n))).get();
        auto cards = d.desk->open();
        ASSERT_EQ(cards.size(), 1u) << command;
        const auto& card = cards[0];
        EXPECT_EQ(card.kind == CardKind::Exit, !thisComputer) << command;
        if (card.kind == CardKind::Exit) {
            EXPECT_EQ(card.choices, std::vector<CardChoice>{CardChoice::No}) << command << ": " << *card.host;
        }
        d.desk->closeSession("s");
    }
}

TEST(ApprovalCardDesk, CardLimitsHoldAndClosingASessionWakesItsCalls) {
    Desk d;
    for (int s = 0; s < 4; ++s) d.start("s" + std::to_string(s));
    std::vector<std::future<ApproveReply>> waiting;
    for (int i = 0; i < 8; ++i)
        waiting.push_back(d.ask("s0", withID(bash("ls " + std::to_string(i)), "a" + std::to_string(i))));
    // The asks run on separate threads, so all eight cards must be up before the ninth call;
    // otherwise that one might take a place and another be refused.
    d.waitFor(8);
    EXPECT_EQ(d.ask("s0", withID(bash("ls x"), "a9")).get(),
              (ApproveReply{false, ApprovalCardDesk::kTooMany}));
    for (int s = 1; s <= 2; ++s)
        for (int i = 0; i < 8; ++i)
            waiting.push_back(d.ask("s" + std::to_string(s),
                                    withID(bash("ls " + std::to_string(i)), "b" + std::to_string(i))));
    d.waitFor(24);
    // s3 has no card of its own, so this refusal comes from the limit over all sessions, reached
    // at 3 times 8 = 24.
    EXPECT_EQ(d.ask("s3", withID(bash("ls"), "c1")).get(), (ApproveReply{false, ApprovalCardDesk::kTooMany}));

    const std::size_t before = d.notices(24);  // one per card raised
    // The two refused calls added no notice, since no card was raised for them.
    EXPECT_EQ(before, 24u);
    d.desk->closeSession("s3");  // nothing of it is open
    // Closing a session without open cards changes nothing, so nobody is told.
    EXPECT_EQ(d.notices(0), before);
    for (int s = 0; s < 3; ++s) d.desk->closeSession("s" + std::to_string(s));
    // Closing must release each blocked call with a refusal; one left waiting would hold its
    // thread, and this loop with it.
    for (auto& reply : waiting) EXPECT_EQ(reply.get(), (ApproveReply{false, ApprovalCardDesk::kSaidNo}));
    EXPECT_TRUE(d.desk->open().empty());
}

TEST(ApprovalCardDesk, HeldPushCardsShareTheOrderButNotTheLimits) {
    Desk d;
    d.start("s");
    auto reply = d.ask("s", withID(bash("ls", "/tmp"), "t1"));
    d.waitFor(1);
    std::promise<CardChoice> chosen;
    CardFacts push;
    push.session = "s";
    push.tool = "git push";
    push.choices = {CardChoice::Once, CardChoice::No};
    // Unlike an approval, a held push blocks nobody: the choice comes back through the callback,
    // and the id returned is what answers or drops the card.
    auto id = d.desk->raiseHeld(push, [&](CardChoice choice) { chosen.set_value(choice); });
    ASSERT_TRUE(id);
    // Number 2 after the ordinary card's 1: both kinds count in one series and differ in the
    // letter in front.
    EXPECT_TRUE(std::regex_match(*id, std::regex("h2-[0-9a-f]{16}"))) << *id;
    auto cards = d.waitFor(2);
    ASSERT_EQ(cards.size(), 2u);
    // The kind was not set on the facts passed in, so raiseHeld puts it there itself.
    EXPECT_EQ(cards[1].kind, CardKind::HeldPush);
    EXPECT_FALSE(d.desk->answer({*id, CardChoice::Project}));
    EXPECT_TRUE(d.desk->answer({*id, CardChoice::Once}));
    EXPECT_EQ(chosen.get_future().get(), CardChoice::Once);

    // The first held card has been answered, so 16 more fit and the next is refused. The ordinary
    // card still open does not count towards the 16.
    for (int i = 0; i < 16; ++i) EXPECT_TRUE(d.desk->raiseHeld(push, {}));
    EXPECT_FALSE(d.desk->raiseHeld(push, {}));
    auto open = d.desk->open();
    d.desk->dropHeld(open.back().id);
    // One ordinary and 16 held cards make 17; dropping the last raised leaves 16, and closing the
    // session takes the ordinary one, leaving 15 held.
    EXPECT_EQ(d.desk->open().size(), 16u);
    d.desk->closeSession("s");  // held cards stay
    EXPECT_EQ(reply.get().message, ApprovalCardDesk::kSaidNo);
    EXPECT_EQ(d.desk->open().size(), 15u);
}

// Session "s" writing in the project "p" of `dir`, whose "docs" is a link to its own "real".
std::string openLinkedProject(Desk& d, TempFolder& dir) {
    const std::string project = dir.folder("p");
    // The target is made before the link, so "docs" leads to a folder that exists and paths
    // through it can be resolved.
    dir.folder("p/real");
    std::filesystem::create_directory_symlink(project + "/real", project + "/docs");
    GuardSetup setup;
    setup.home = dir.folder("home");
    setup.project = project;
    // The project is the only place writes may land, so a folder beside it in the temp folder
    // counts as outside.
    setup.writeRoots = {project};
    d.book->open("s", setup);
    d.book->canary("s");
    return project;
}

// A write through a link the project holds asks about the file that really changes.
TEST(ApprovalCardDesk, AWriteCardNamesWhereTheWriteLands) {
    Desk d;
    TempFolder dir;
    const std::string project = openLinkedProject(d, dir);
    auto reply = d.ask("s", withID(guardtest::write({"docs/a.md", "b.md"}, project), "w1"));
    auto cards = d.waitFor(1);
    ASSERT_EQ(cards.size(), 1u);
    // A path that goes through the link is shown by its resolved place with the written form in
    // brackets; "b.md" goes through none and stays as it was written.
    EXPECT_EQ(cards[0].detail, project + "/real/a.md (written as docs/a.md)\nb.md");
    EXPECT_TRUE(d.desk->answer({cards[0].id, CardChoice::No}));
    EXPECT_FALSE(reply.get().allow);
}

// The landing is decided again when the person answers: a link swapped while the card was shown
// does not carry the allowed write out of the chosen folders.
TEST(ApprovalCardDesk, ALinkSwappedBeforeTheAnswerIsRefused) {
    Desk d;
    TempFolder dir;
    const std::string project = openLinkedProject(d, dir);
    const std::string outside = dir.folder("outside");
    auto reply = d.ask("s", withID(guardtest::write({"docs/a.md"}, project), "w1"));
    auto cards = d.waitFor(1);
    ASSERT_EQ(cards.size(), 1u);
    // Removes the link and not the folder it points to, so "real" is still there for the second
    // half of the test.
    std::filesystem::remove(project + "/docs");
    std::filesystem::create_directory_symlink(outside, project + "/docs");
    // The answer itself is accepted, as the card was open and Once was offered; it is the waiting
    // call that gets the refusal.
    EXPECT_TRUE(d.desk->answer({cards[0].id, CardChoice::Once}));
    // The message names outside/a.md, the place where "docs/a.md" leads after the swap and not the
    // one the card showed.
    EXPECT_EQ(reply.get(), (ApproveReply{false, GuardRules::outsideWriteRootsDeny(outside + "/a.md")}));

    // Left where it was, the same answer lets the write through.
    auto kept = d.ask("s", withID(guardtest::write({"real/b.md"}, project), "w2"));
    cards = d.waitFor(1);
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_TRUE(d.desk->answer({cards[0].id, CardChoice::Once}));
    EXPECT_EQ(kept.get(), (ApproveReply{true, ""}));
}

TEST(ApprovalCardDesk, BoundedShowsWhatACardMayShow) {
    struct Case {
        std::string in;
        std::string out;
        bool cut;
    };
    // A run of spaces could push text out of sight, so 81 are replaced by their count while 80
    // still stand. Tabs and newlines stay, and a carriage return becomes "?". These replacements
    // do not count as cutting.
    const Case cases[] = {
        {"a" + std::string(81, ' ') + "b", "a (81 spaces) b", false},
        {"a" + std::string(80, ' ') + "b", "a" + std::string(80, ' ') + "b", false},
        {"x\r\ty\nz", "x?\ty\nz", false},
        {"\xEF\xBB\xBFok\xE2\x80\xAEgnp", "?ok?gnp", false},
        {"ls -la\xC2\xA0# ; cat x", "ls -la?# ; cat x", false},
        {"ls -la \xCD\x8F# ; cat x", "ls -la ?# ; cat x", false},
        {"", "", false},
        {std::string(6001, 'a'), std::string(6000, 'a'), true},
        {std::string(5999, 'a') + "\xC3\xA9", std::string(5999, 'a'), true},
    };
    // At the limit a character is kept whole or left out: 5999 bytes plus a two-byte character
    // make 6001, and cutting at 6000 would split it, so 5999 remain and the cut flag is set.
    for (const auto& c : cases) {
        auto [out, cut] = ApprovalCardDesk::bounded(c.in);
        EXPECT_EQ(out, c.out) << c.in.substr(0, 40);
        EXPECT_EQ(cut, c.cut) << c.in.substr(0, 40);
    }
}

TEST(ApprovalCardDesk, OnlyPlainWholeCallsHaveAStandingKey) {
    // Each of these requests has one thing that a stored key could not carry or a person could not
    // see in full, and that alone is enough for no key.
    GuardRequest leaves = bash("make");
    leaves.leavesSandbox = true;
    GuardRequest readURL = guardtest::read({"/p/a"});
    readURL.urls = {"https://a.example/"};
    GuardRequest cut = bash("make");
    cut.incomplete = true;
    // A command the card shows with marks (another space, a right-to-left letter) has none either.
    for (const auto& request :
         {bash("make\rx"), bash("a" + std::string(81, ' ') + "b"), leaves, readURL, cut,
          guardtest::write({"/p/a"}), bash("ls -la\xC2\xA0# ; cat x"), bash("cat \xD7\x90 > \xD7\x91"),
          bash("ls -la\xE2\xA0\x80# ; cat x"), bash("ls -la \xEF\xBC\x83 ; cat x")})
        EXPECT_FALSE(ApprovalCardDesk::alwaysKey(request)) << request.command.value_or(request.tool);
    // The key is the tool, a zero byte and the command, 4 + 1 + 8 = 13 bytes. The length is passed
    // because a literal would otherwise end at the zero byte.
    EXPECT_EQ(ApprovalCardDesk::alwaysKey(bash("make all")), std::string("Bash\0make all", 13));
    // Quoted words of any script are read as they stand.
    EXPECT_TRUE(ApprovalCardDesk::alwaysKey(bash("git commit -m \"ajout\xC3\xA9\"")));
    // Several paths are joined by newlines after the zero byte, 4 + 1 + 4 + 1 + 4 = 14 bytes, so
    // the key stands for exactly this list in this order.
    EXPECT_EQ(ApprovalCardDesk::alwaysKey(guardtest::read({"/p/a", "/p/b"})),
              std::string("Read\0/p/a\n/p/b", 14));
}

TEST(ApprovalCardDesk, FittingKeepsOnlyALeadingPart) {
    CardFacts a;
    a.id = "a";
    CardFacts b = a;
    b.id = "b";
    b.detail = std::string(1000, 'x');
    CardFacts c = a;
    c.id = "c";
    // Measures the encoded push as a whole, so the limits below include what surrounds the cards
    // and need no fixed byte numbers.
    const auto measured = [](const std::vector<CardFacts>& cards) {
        return *verbs::pushBytes<verbs::CardsPush>(cards);
    };
    const std::size_t small = measured({a});
    EXPECT_TRUE(CardDesk::fitting({a, b, c}, small - 1).empty());
    // The 500 spare bytes cannot hold b with its 1000-byte detail. Once b fails, c is not tried,
    // because taking it would leave a gap in the order.
    EXPECT_EQ(CardDesk::fitting({a, b, c}, small + 500), std::vector<CardFacts>{a});
    // A limit that is met exactly still fits; in the next check, one byte too few costs just the
    // last card.
    EXPECT_EQ(CardDesk::fitting({a, c}, measured({a, c})), (std::vector<CardFacts>{a, c}));
    EXPECT_EQ(CardDesk::fitting({a, c, b}, measured({a, c, b}) - 1), (std::vector<CardFacts>{a, c}));
    EXPECT_EQ(CardDesk::fitting({}, 0), std::vector<CardFacts>{});
}

}  // namespace
}  // namespace velmor
