/*
 * Drives the hold from a real git push to its outcome. A push lands in a repository inside the
 * session's folder under the hold's root; a look turns each ref found there into a card on the
 * desk, with a private copy in the work folder when it can be sent, and the answer to the card
 * sends or drops it. Looks and sends run beside the test, so tests wait through cardsOnceThere,
 * answer or settle before they read the desk or the folders. A session's folder is made by open,
 * which also starts the rescan, or by quiet, which does not, before anything is pushed into it.
 * The last test covers the bounded process runner on its own.
 */
#include "velmor_helper/hold/PushHold.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "tests/helper/hold/HoldFixture.h"
#include "velmor_helper/hold/HoldChecks.h"

namespace velmor {
namespace {

using holdtest::GitDaemon;
using holdtest::Hold;
using PushHoldKind = PushHold::Outcome::Kind;
namespace fs = std::filesystem;

// symlink_status does not follow links, so a dangling link still counts as present and a check
// that something was removed cannot be fooled by one.
bool hasFile(const std::string& path) {
    return fs::exists(fs::symlink_status(path));
}

// The held repository the session's one push went into.
std::string heldRepo(Hold& h, const std::string& session = holdtest::kSession) {
    // Directory order is unspecified, so the result is only definite while the session has pushed
    // to a single address. Several refs pushed to one address share one repository.
    for (const auto& entry : fs::directory_iterator(h.hold->root() + "/" + session))
        if (entry.path().extension() == ".git") return entry.path().string();
    return "";
}

// The work folder holds copies that can be made again, while the root holds the pushes themselves.
// That is why a start may empty the first but has to keep the sessions in the second.
TEST(PushHold, MakingTheHoldEmptiesTheWorkFolderAndKeepsTheRoot) {
    test::TempFolder dir;
    dir.write("work/0011223344556677.git/HEAD", "x");
    dir.write("work/stray", "x");
    dir.write("root/" + holdtest::kSession + "/keep", "x");
    // A .pruned- entry is removed at the start even though it has a repository inside, while the
    // session folder beside it stays.
    dir.write("root/.pruned-0011223344556677/" + holdtest::kSession + ".git/HEAD", "x");
    auto store = std::make_shared<FileProjectStore>();
    auto book =
        std::make_shared<SessionGuardBook>([] { return std::chrono::system_clock::now(); }, nullptr, store);
    auto desk = std::make_shared<ApprovalCardDesk>(book, 30.0);
    // The log may be null and the environment empty; making the hold needs neither.
    auto made = PushHold::make(dir / "root", dir / "work", desk, nullptr, PushHold::kGitPath, {});
    ASSERT_TRUE(made);
    EXPECT_TRUE(fs::is_empty(dir / "work"));
    EXPECT_TRUE(hasFile(dir / ("root/" + holdtest::kSession + "/keep")));
    EXPECT_FALSE(hasFile(dir / "root/.pruned-0011223344556677"));
    // The root existed before make ran, so the owner-only mode has to be set on a folder that was
    // found and not just on a new one.
    struct stat info {};
    ASSERT_EQ(::stat((dir / "root").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // A root that is a link to a folder is not the hold's own.
    fs::create_directory_symlink(dir / "root", dir / "linked");
    // The link's target was accepted as a root a moment ago, so being a link is the one thing that
    // can refuse it here.
    EXPECT_FALSE(PushHold::make(dir / "linked", dir / "work", desk, nullptr, PushHold::kGitPath, {}));
}

TEST(PushHold, OpenTakesOnlySessionIDs) {
    Hold h;
    ASSERT_TRUE(h.hold);
    // The id becomes a folder name under the root, so it has to be exactly 32 lower-case hex
    // characters. The list tries one too few, one too many, upper-case letters, a step to the
    // parent folder and nothing at all.
    for (std::string bad : std::vector<std::string>{std::string(31, 'a'), std::string(33, 'a'),
                                                    "0123456789ABCDEF0123456789abcdef",
                                                    "../23456789abcdef0123456789abcdef", ""}) {
        auto opened = h.hold->open(bad, "/tmp");
        ASSERT_FALSE(opened) << bad;
        EXPECT_EQ(opened.failure(), AgentSeamError::startFailed("not a session id"));
    }
    auto opened = h.hold->open(holdtest::kSession, h.dir.path());
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened.value(), h.hold->root() + "/" + holdtest::kSession);
    EXPECT_TRUE(HoldChecks::plainDir(opened.value()));
}

TEST(PushHold, HoldEnvironmentKeepsOnlyTheSendingVariables) {
    // GIT_DIR and GIT_CONFIG_COUNT would point git at another repository or add configuration, so
    // they are dropped, while the variables that help git sign in pass through. Variables with an
    // empty value go as well, whatever their name. GIT_TERMINAL_PROMPT=0 is added so that a send
    // fails instead of waiting for someone to type a password.
    PushHold::Environment given = {{"HOME", "/h"},
                                   {"GIT_DIR", "/evil"},
                                   {"GIT_CONFIG_COUNT", "2"},
                                   {"GIT_SSH_COMMAND", "ssh -i k"},
                                   {"GIT_ASKPASS", "/bin/ask"},
                                   {"GIT_CONFIG_GLOBAL", "/g"},
                                   {"GIT_CONFIG_NOSYSTEM", ""},
                                   {"EMPTY", ""}};
    PushHold::Environment expected = {{"HOME", "/h"},
                                      {"GIT_SSH_COMMAND", "ssh -i k"},
                                      {"GIT_ASKPASS", "/bin/ask"},
                                      {"GIT_CONFIG_GLOBAL", "/g"},
                                      {"GIT_TERMINAL_PROMPT", "0"}};
    EXPECT_EQ(PushHold::holdEnvironment(given), expected);

    // An https address gets the path where Git LFS looks for its server by default: a trailing
    // slash is cut and .git is added unless it is already there. The scheme is matched without
    // regard to case but kept as written. Addresses of the other kinds come back unchanged.
    const std::pair<std::string, std::string> lfs[] = {
        {"https://h/o/r", "https://h/o/r.git/info/lfs"},
        {"HTTPS://h/o/r/", "HTTPS://h/o/r.git/info/lfs"},
        {"https://h/o/r.git", "https://h/o/r.git/info/lfs"},
        {"ssh://h/o/r", "ssh://h/o/r"},
        {"git@h:o/r.git", "git@h:o/r.git"},
    };
    for (const auto& [address, expected] : lfs) EXPECT_EQ(PushHold::lfsAddress(address), expected) << address;
}

TEST(PushHold, APushBecomesACardWithItsCommitsAndAPrivateCopy) {
    Hold h;
    ASSERT_TRUE(h.hold->open(holdtest::kSession, h.dir.path()));
    // The commits are named "one" and then "change 1" to "change 11", so the newest is "change
    // 11".
    auto project = h.project("p", 12);
    ASSERT_TRUE(h.push(project, {"git://example.com/team/p.git", "main"}).succeeded);
    auto cards = h.cardsOnceThere(1);
    ASSERT_EQ(cards.size(), 1u);
    const auto& card = cards[0];
    EXPECT_EQ(card.kind, CardKind::HeldPush);
    EXPECT_EQ(card.session, holdtest::kSession);
    EXPECT_EQ(card.folder, h.dir.path());
    EXPECT_EQ(card.tool, "git push");
    EXPECT_EQ(card.host, std::optional<std::string>("example.com"));
    // The answer covers this one push; the card offers no choice that would let later pushes
    // through.
    EXPECT_EQ(card.choices, (std::vector<CardChoice>{CardChoice::Once, CardChoice::No}));
    EXPECT_FALSE(card.projectRefused);
    std::vector<std::string> lines;
    std::istringstream text(card.detail);
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    // Ten lines for twelve commits: the line naming branch and address, eight lines starting with
    // the newest commit, and the closing line for the rest.
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(lines[0], "branch main to git://example.com/team/p.git");
    EXPECT_NE(lines[1].find(" change 11"), std::string::npos);
    EXPECT_EQ(lines[9], "and older commits");
    // The log carries just the first six characters of the card's id, enough to match a line to a
    // card.
    EXPECT_NE(h.logText().find("hold: a push to example.com held, card " + card.id.substr(0, 6)),
              std::string::npos);

    // The copy holds the commit on its own: no link, no borrowed objects.
    auto copies = h.workEntries();
    ASSERT_EQ(copies.size(), 1u);
    // cat-file -e exits with zero only if the object can be found, so success means the copy
    // itself can supply the commit.
    EXPECT_TRUE(holdtest::git(h.hold->work(), {"--git-dir=" + h.hold->work() + "/" + copies[0], "cat-file",
                                               "-e", h.head(project)})
                    .succeeded);

    // Found again on every look, it stays one card; a tag beside it is a card of its own.
    h.hold->look(holdtest::kSession);
    EXPECT_EQ(h.cardsOnceThere(1).size(), 1u);
    holdtest::git(project, {"tag", "v1"});
    ASSERT_TRUE(h.push(project, {"git://example.com/team/p.git", "v1"}).succeeded);
    cards = h.cardsOnceThere(2);
    ASSERT_EQ(cards.size(), 2u);
    // The desk lists the older card first, so the tag is at index 1.
    EXPECT_EQ(cards[1].detail.substr(0, cards[1].detail.find('\n')),
              "tag v1 to git://example.com/team/p.git");
}

TEST(PushHold, AddressesItMayNotSendToOfferOnlyNo) {
    struct Case {
        std::string url;
        const char* refused;
        std::optional<std::string> host;
    };
    // The refusal text depends on the kind of address: folders on this machine get one reason,
    // other kinds that may not be sent to get another. A nullopt host leaves the host unchecked
    // for that row.
    const Case cases[] = {
        {"/srv/repos/p.git", PushHold::kLocalRefused, HoldChecks::kLocalFolder},
        {"./p", PushHold::kLocalRefused, HoldChecks::kLocalFolder},
        {"FILE:///srv/p", PushHold::kLocalRefused, HoldChecks::kLocalFolder},
        {"ftp://example.com/p", PushHold::kKindRefused, "example.com"},
        {"ext::sh -c touch% /tmp/x", PushHold::kKindRefused, "ext"},
        {"ssh://-oProxyCommand=x/p", PushHold::kKindRefused, "-oProxyCommand=x"},
        {"git://ex\x1b[2Jample.com/p", PushHold::kKindRefused, std::nullopt},
    };
    Hold h;
    auto project = h.project("p", 1);
    int n = 0;
    for (const auto& c : cases) {
        // Each address in a session of its own; the held repository is real, only its address changes.
        std::string session = std::string(31, 'a') + std::to_string(n++);
        // With open, the rescan could raise a card for the example.com address before it is
        // replaced below.
        h.quiet(session);
        ASSERT_TRUE(h.push(project, {"git://example.com/p.git", "main"}, session).succeeded);
        // The hold takes the destination from velmor-url. The stream is a temporary and closes at
        // the end of the statement, so the new address is on disk before look is asked for.
        std::ofstream(heldRepo(h, session) + "/velmor-url") << c.url << "\n";
        h.hold->look(session);
    }
    auto cards = h.cardsOnceThere(std::size(cases));
    ASSERT_EQ(cards.size(), std::size(cases));
    for (std::size_t i = 0; i < cards.size(); ++i) {
        // The last character of the session id leads back to its case, whatever order the cards
        // come in: an id ending in 3 belongs to the ftp row.
        const auto& c = cases[std::stoi(cards[i].session.substr(31))];
        EXPECT_EQ(cards[i].choices, std::vector<CardChoice>{CardChoice::No}) << c.url;
        // projectRefused carries the sentence that tells why the push cannot be sent.
        EXPECT_EQ(cards[i].projectRefused, std::optional<std::string>(c.refused)) << c.url;
        if (c.host) {
            EXPECT_EQ(cards[i].host, c.host) << c.url;
        }
        // Whatever an address holds, the card shows it without its control characters.
        EXPECT_EQ(cards[i].detail.find('\x1b'), std::string::npos);
    }
}

TEST(PushHold, WhatCannotBeCopiedCanOnlyBeRefused) {
    Hold h;
    h.quiet(holdtest::kSession);
    auto project = h.project("p", 1);
    ASSERT_TRUE(h.push(project, {"git://example.com/p.git", "main"}).succeeded);
    const std::string repo = heldRepo(h);

    // A branch naming a blob: nothing to send.
    auto blob = holdtest::git(project, {"rev-parse", "HEAD:f.txt"}).stdoutText.substr(0, 40);
    // The ref file is written by hand because git does not let a branch point at a blob. The blob
    // itself arrived with main's commit, so the object is present and only its type is wrong.
    std::ofstream(repo + "/refs/heads/blob") << blob << "\n";
    // A sparse file makes the objects larger than the hold copies; the address is refused too.
    h.quiet(std::string(32, 'b'));
    ASSERT_TRUE(h.push(project, {"git://example.com/p.git", "main"}, std::string(32, 'b')).succeeded);
    const std::string bigRepo = heldRepo(h, std::string(32, 'b'));
    std::ofstream(bigRepo + "/velmor-url") << "/srv/p\n";
    const std::string sparse = bigRepo + "/objects/pack/sparse";
    std::ofstream(sparse).close();
    ASSERT_EQ(::truncate(sparse.c_str(), 5LL * 1024 * 1024 * 1024), 0);
    // Both sessions were made with quiet, so nothing has looked at them until now and both changes
    // are seen whole.
    h.hold->lookAll();
    // Two cards come from the first session, main and blob, and one from the second.
    auto cards = h.cardsOnceThere(3);
    ASSERT_EQ(cards.size(), 3u);
    std::map<std::string, CardFacts> byFirstLine;
    for (const auto& card : cards)
        byFirstLine[card.session + card.detail.substr(0, card.detail.find('\n'))] = card;
    const auto& unreadable = byFirstLine[holdtest::kSession + "branch blob to git://example.com/p.git"];
    EXPECT_EQ(unreadable.projectRefused, std::optional<std::string>(PushHold::kUnreadable));
    EXPECT_EQ(unreadable.choices, std::vector<CardChoice>{CardChoice::No});
    const auto& large = byFirstLine[std::string(32, 'b') + "branch main to /srv/p"];
    // This push has two faults, its size and its address; the card names the size.
    EXPECT_EQ(large.projectRefused, std::optional<std::string>(PushHold::kTooLarge));
    // Only the one good push keeps a copy.
    EXPECT_EQ(h.workEntries().size(), 1u);
}

TEST(PushHold, AnswersSendOrDropAndAFailedSendComesBack) {
    Hold h;
    // Declared after the hold, the daemon is destroyed first and so stops before the temporary
    // folder it serves is removed.
    GitDaemon daemon(h.dir.folder("served"));
    const std::string remote = h.dir.folder("served/r.git");
    // The remote is bare because git refuses by default a push to the branch that a repository has
    // checked out.
    ASSERT_TRUE(holdtest::git(remote, {"init", "-q", "--bare"}).succeeded);
    ASSERT_TRUE(h.hold->open(holdtest::kSession, h.dir.path()));
    auto project = h.project("p", 2);
    const std::string url = daemon.url("r.git");
    ASSERT_TRUE(h.push(project, {url, "main"}).succeeded);
    // head gives an empty string when the ref does not exist, which is the state of a new
    // repository.
    EXPECT_EQ(h.head(remote), "") << "a held push must not reach the remote";
    auto cards = h.cardsOnceThere(1);
    ASSERT_EQ(cards.size(), 1u);
    // The path is kept for the rest of the test: the second push goes to the same address and so
    // lands in the same repository.
    const std::string repo = heldRepo(h);

    // Once: the remote has the commit, the ref file and the copy are gone.
    EXPECT_EQ(h.answer(cards[0].id, CardChoice::Once), (PushHold::Outcome{PushHoldKind::sent, ""}));
    EXPECT_EQ(h.head(remote), h.head(project));
    EXPECT_FALSE(hasFile(repo + "/refs/heads/main"));
    EXPECT_TRUE(h.workEntries().empty());
    EXPECT_NE(h.logText().find("hold: sent"), std::string::npos);
    EXPECT_TRUE(h.cardsOnceThere(0).empty());

    // A push that went behind the remote's back: the card comes back with the reason and the copy.
    auto other = h.project("other", 1, "elsewhere");
    ASSERT_TRUE(h.push(other, {url, "main"}).succeeded);
    cards = h.cardsOnceThere(1);
    ASSERT_EQ(cards.size(), 1u);
    auto outcome = h.answer(cards[0].id, CardChoice::Once);
    EXPECT_EQ(outcome, (PushHold::Outcome{PushHoldKind::failed, PushHold::kMoved}));
    // The cards are read again because the answer below needs the id of the card that is open now.
    cards = h.cardsOnceThere(1);
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_EQ(cards[0].projectRefused, std::optional<std::string>(PushHold::kMoved));
    // Here projectRefused tells why the last try failed and Once is still offered, unlike an
    // address that may not be sent to, where No is the only choice.
    EXPECT_EQ(cards[0].choices, (std::vector<CardChoice>{CardChoice::Once, CardChoice::No}));
    EXPECT_EQ(h.workEntries().size(), 1u);
    EXPECT_TRUE(hasFile(repo + "/refs/heads/main"));
    EXPECT_NE(h.logText().find("hold: not sent, failed"), std::string::npos);

    // No: dropped, nothing sent, and nothing raised again for that ref.
    EXPECT_EQ(h.answer(cards[0].id, CardChoice::No), (PushHold::Outcome{PushHoldKind::dropped, ""}));
    // The remote still has the commit of the first project, so neither the failed try nor the No
    // changed it.
    EXPECT_EQ(h.head(remote), h.head(project));
    EXPECT_FALSE(hasFile(repo + "/refs/heads/main"));
    EXPECT_TRUE(h.workEntries().empty());
    EXPECT_NE(h.logText().find("hold: not sent, dropped"), std::string::npos);
    h.hold->look(holdtest::kSession);
    EXPECT_TRUE(h.cardsOnceThere(0).empty());
}

TEST(PushHold, SendFailuresAreToldInTheirOwnWords) {
    Hold h;
    ASSERT_TRUE(h.hold->open(holdtest::kSession, h.dir.path()));
    auto project = h.project("p", 1);
    // Nothing listens on port 9 of this machine; https without a user name cannot sign in.
    const std::pair<std::string, const char*> cases[] = {
        {"git://127.0.0.1:9/r.git", PushHold::kNotSent},
    };
    for (const auto& [url, reason] : cases) {
        ASSERT_TRUE(h.push(project, {url, "main"}).succeeded);
        auto cards = h.cardsOnceThere(1);
        ASSERT_EQ(cards.size(), 1u);
        EXPECT_EQ(h.answer(cards[0].id, CardChoice::Once), (PushHold::Outcome{PushHoldKind::failed, reason}))
            << url;
        // The failed push is back as a card. Dropping it leaves the desk empty, which the next
        // round needs because cardsOnceThere counts every open card.
        cards = h.cardsOnceThere(1);
        ASSERT_EQ(cards.size(), 1u);
        EXPECT_EQ(h.answer(cards[0].id, CardChoice::No).kind, PushHoldKind::dropped);
    }
}

TEST(PushHold, ANewerPushReplacesTheCardAndAnOldAnswerLeavesIt) {
    Hold h;
    ASSERT_TRUE(h.hold->open(holdtest::kSession, h.dir.path()));
    auto project = h.project("p", 1);
    ASSERT_TRUE(h.push(project, {"git://example.com/p.git", "main"}).succeeded);
    auto first = h.cardsOnceThere(1);
    ASSERT_EQ(first.size(), 1u);
    // The empty commit builds on the first, so git takes the second push into the held repository
    // as a plain fast-forward of main.
    holdtest::git(project, {"commit", "-q", "--allow-empty", "-m", "second"});
    ASSERT_TRUE(h.push(project, {"git://example.com/p.git", "main"}).succeeded);
    // However the answer and the rescan meet, the newer push stays held and shown.
    h.desk->answer(CardAnswerWire{first[0].id, CardChoice::No});
    // Counting alone would not do, since the old card by itself already makes one; the id has to
    // differ too.
    auto cards = h.cardsOnceThere(
        [&](const std::vector<CardFacts>& open) { return open.size() == 1 && open[0].id != first[0].id; });
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_NE(cards[0].id, first[0].id);
    EXPECT_NE(cards[0].detail.find("second"), std::string::npos);
    // The No was for the first commit. The ref file still names the second, so the old answer did
    // not delete the newer push.
    EXPECT_EQ(HoldChecks::oneLine(heldRepo(h) + "/refs/heads/main"), h.head(project));
    // One copy is left, so the replaced card's copy went with it.
    EXPECT_EQ(h.workEntries().size(), 1u);
}

TEST(PushHold, AFullDeskLeavesNoCopyAndTakesThePushOnceThereIsRoom) {
    Hold h;
    ASSERT_TRUE(h.hold->open(holdtest::kSession, h.dir.path()));
    auto project = h.project("p", 1);
    // The loop runs one past the limit, from b0 to b followed by kHeld, so exactly one push finds
    // no room on the desk.
    for (std::size_t i = 0; i <= ApprovalCardDesk::kHeld; ++i)
        ASSERT_TRUE(h.push(project, {"git://example.com/p.git", "main:b" + std::to_string(i)}).succeeded);
    auto cards = h.cardsOnceThere(ApprovalCardDesk::kHeld);
    ASSERT_EQ(cards.size(), ApprovalCardDesk::kHeld);
    h.hold->settle(std::chrono::seconds(30));
    // The push without a card has no copy either. Its ref stays in the held repository, where a
    // later rescan can find it.
    EXPECT_EQ(h.workEntries().size(), ApprovalCardDesk::kHeld);
    EXPECT_EQ(h.answer(cards[0].id, CardChoice::No).kind, PushHoldKind::dropped);
    // The No took one card away and its ref with it, so the desk can be full again only if the
    // push that was left out has now been raised, with a copy of its own.
    cards = h.cardsOnceThere(ApprovalCardDesk::kHeld);
    EXPECT_EQ(cards.size(), ApprovalCardDesk::kHeld);
    EXPECT_EQ(h.workEntries().size(), ApprovalCardDesk::kHeld);
}

TEST(PushHold, AnEndedSessionIsPrunedOnceItsPushesAreAnswered) {
    Hold h;
    ASSERT_TRUE(h.hold->open(holdtest::kSession, h.dir.path()));
    auto project = h.project("p", 1);
    ASSERT_TRUE(h.push(project, {"git://example.com/p.git", "main"}).succeeded);
    auto cards = h.cardsOnceThere(1);
    ASSERT_EQ(cards.size(), 1u);
    const std::string folder = h.hold->root() + "/" + holdtest::kSession;
    h.hold->closed(holdtest::kSession);
    // Settling gives the hold its chance to prune, so the folder still being there shows that the
    // waiting card keeps it.
    h.hold->settle(std::chrono::seconds(30));
    EXPECT_TRUE(hasFile(folder)) << "a push still waits";
    EXPECT_EQ(h.answer(cards[0].id, CardChoice::No).kind, PushHoldKind::dropped);
    // The answer's outcome can be reported before the folder is removed, so the test settles once
    // more before it looks.
    h.hold->settle(std::chrono::seconds(30));
    EXPECT_FALSE(hasFile(folder));
    // Opened again, the session has a fresh folder.
    ASSERT_TRUE(h.hold->open(holdtest::kSession, h.dir.path()));
    EXPECT_TRUE(HoldChecks::plainDir(folder));
}

TEST(PushHold, TheRescanRestsWhileNoSessionIsLiveAndResumesAtTheNextOpen) {
    Hold h;
    // Making the hold does not start the rescan; the first open does.
    EXPECT_FALSE(h.hold->rescanning());
    ASSERT_TRUE(h.hold->open(holdtest::kSession, h.dir.path()));
    EXPECT_TRUE(h.hold->rescanning());
    h.hold->closed(holdtest::kSession);
    // The next rescan finds no live session and arms nothing more.
    ASSERT_TRUE(test::eventually([&] { return !h.hold->rescanning(); }));

    // Another session opens: its pushes are found by the rescan alone, with no look asked.
    const std::string other(32, 'b');
    ASSERT_TRUE(h.hold->open(other, h.dir.path()));
    EXPECT_TRUE(h.hold->rescanning());
    auto project = h.project("p", 1);
    ASSERT_TRUE(h.push(project, {"git://example.com/p.git", "main"}, other).succeeded);
    // The helper only settles and reads the desk and does not ask for a look, so a card here means
    // the rescan found the push.
    auto cards = h.cardsOnceThere(1);
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_EQ(cards[0].session, other);
}

TEST(PushHold, LargeFilesGoFirstAndTheirAbsenceIsSaid) {
    // The version query needs no repository, so it runs from the root folder. Without git-lfs the
    // test is skipped, not failed.
    if (!holdtest::git("/", {"lfs", "version"}).succeeded) GTEST_SKIP() << "git-lfs is not installed";
    Hold h;
    // No r.git is made in the served folder. The failure expected below is about the large files,
    // not about the remote that is not there.
    GitDaemon daemon(h.dir.folder("served"));
    ASSERT_TRUE(h.hold->open(holdtest::kSession, h.dir.path()));
    auto project = h.project("p", 1);
    // The filter=lfs attribute is enough for the card to mention large files, even though the
    // project has no .bin file.
    h.dir.write("p/.gitattributes", "*.bin filter=lfs diff=lfs merge=lfs -text\n");
    holdtest::git(project, {"add", ".gitattributes"});
    holdtest::git(project, {"commit", "-q", "-m", "large files"});
    // The project's own large-file store lies outside its folder: nothing is copied from there.
    ASSERT_TRUE(h.push(project, {daemon.url("r.git"), "main"}).succeeded);
    std::ofstream(heldRepo(h) + "/velmor-from") << "/elsewhere/.git\n";
    auto cards = h.cardsOnceThere(1);
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_NE(cards[0].detail.find("with large files (Git LFS)"), std::string::npos);
    // Once is still offered, but the send stops with its own reason because no large files came
    // along with the push.
    EXPECT_EQ(h.answer(cards[0].id, CardChoice::Once),
              (PushHold::Outcome{PushHoldKind::failed, PushHold::kNoLargeFiles}));
}

TEST(PushHold, LargeFilesAreCopiedCheckedAndSentBeforeThePush) {
    if (!holdtest::git("/", {"lfs", "version"}).succeeded) GTEST_SKIP() << "git-lfs is not installed";
    Hold h;
    GitDaemon daemon(h.dir.folder("served"));
    const std::string remote = h.dir.folder("served/r.git");
    ASSERT_TRUE(holdtest::git(remote, {"init", "-q", "--bare"}).succeeded);
    auto project = h.project("p", 1);
    // --local puts the filter settings and the hook into this repository. They are needed there
    // because the fixture points git's global configuration at /dev/null, so a setup in the user's
    // home is not seen.
    ASSERT_TRUE(holdtest::git(project, {"lfs", "install", "--local"}).succeeded);
    ASSERT_TRUE(holdtest::git(project, {"lfs", "track", "*.bin"}).succeeded);
    // Adding this file runs the LFS filter: the content goes to .git/lfs/objects and the commit
    // gets a small pointer in its place.
    h.dir.write("p/big.bin", std::string(4096, 'z'));
    holdtest::git(project, {"add", ".gitattributes", "big.bin"});
    ASSERT_TRUE(holdtest::git(project, {"commit", "-q", "-m", "large files"}).succeeded);
    // A stray file in the project's store that is not what its name says never reaches the copy.
    h.dir.write("p/.git/lfs/objects/00/00/" + std::string(64, '0'), "not that");
    // The session's folder is the project itself, so its large-file store lies inside the folder
    // the hold may copy from.
    ASSERT_TRUE(h.hold->open(holdtest::kSession, project));
    // --no-verify skips the pre-push hook that lfs install added, which would otherwise try to
    // upload the large files during the push itself.
    ASSERT_TRUE(h.push(project, {"--no-verify", daemon.url("r.git"), "main"}).succeeded);
    auto cards = h.cardsOnceThere(1);
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_NE(cards[0].detail.find("with large files (Git LFS)"), std::string::npos);
    auto copies = h.workEntries();
    ASSERT_EQ(copies.size(), 1u);
    std::vector<std::string> stored;
    for (const auto& entry :
         fs::recursive_directory_iterator(h.hold->work() + "/" + copies[0] + "/lfs/objects"))
        if (entry.is_regular_file()) stored.push_back(entry.path().filename().string());
    ASSERT_EQ(stored.size(), 1u);
    // One object was copied and it is not the stray one, so it is the content of big.bin.
    EXPECT_NE(stored[0], std::string(64, '0'));
    // A git:// place has no large-file store: the large files go first, fail, and nothing is sent.
    EXPECT_EQ(h.answer(cards[0].id, CardChoice::Once),
              (PushHold::Outcome{PushHoldKind::failed, PushHold::kLargeFilesFailed}));
    // The branch did not go out either: a remote never gets a commit whose large files failed to
    // arrive.
    EXPECT_EQ(h.head(remote), "");
}

// A helper that starts again raises what the last one held with the session's project folder, so
// the large files of a push raised again still go with it.
TEST(PushHold, APushRaisedAgainByTheNextHelperKeepsItsProjectFolder) {
    if (!holdtest::git("/", {"lfs", "version"}).succeeded) GTEST_SKIP() << "git-lfs is not installed";
    Hold h;
    GitDaemon daemon(h.dir.folder("served"));
    ASSERT_TRUE(holdtest::git(h.dir.folder("served/r.git"), {"init", "-q", "--bare"}).succeeded);
    auto project = h.project("p", 1);
    ASSERT_TRUE(holdtest::git(project, {"lfs", "install", "--local"}).succeeded);
    ASSERT_TRUE(holdtest::git(project, {"lfs", "track", "*.bin"}).succeeded);
    h.dir.write("p/big.bin", std::string(4096, 'z'));
    holdtest::git(project, {"add", ".gitattributes", "big.bin"});
    ASSERT_TRUE(holdtest::git(project, {"commit", "-q", "-m", "large files"}).succeeded);
    ASSERT_TRUE(h.hold->open(holdtest::kSession, project));
    ASSERT_TRUE(h.push(project, {"--no-verify", daemon.url("r.git"), "main"}).succeeded);
    ASSERT_EQ(h.cardsOnceThere(1).size(), 1u);
    // Both paths are read through the hold, so they are copied before it is released on the next
    // line.
    const std::string root = h.hold->root(), work = h.hold->work();
    h.hold.reset();

    // The old desk still shows the first card. A new, empty one makes sure that the card counted
    // below was raised by the second hold.
    auto desk = std::make_shared<ApprovalCardDesk>(h.book, 30.0);
    auto made = PushHold::make(root, work, desk, h.log, PushHold::kGitPath, GuardGit::processEnvironment(),
                               Hold::fastTiming());
    ASSERT_TRUE(made);
    auto again = made.value();
    // No session has been opened in this hold, so no rescan is running and the look has to be
    // asked for.
    again->lookAll();
    ASSERT_TRUE(again->settle(std::chrono::seconds(60)));
    auto cards = desk->open();
    ASSERT_EQ(cards.size(), 1u);
    // The card shows the folder with its links resolved, so the expected path is resolved the same
    // way; a temporary folder may itself lie behind a link.
    EXPECT_EQ(cards[0].folder, fs::canonical(project).string());
    EXPECT_NE(cards[0].detail.find("with large files (Git LFS)"), std::string::npos);
    std::vector<std::string> copies;
    // Making the second hold emptied the work folder, so the one copy found here is new.
    for (const auto& entry : fs::directory_iterator(work)) copies.push_back(entry.path().string());
    ASSERT_EQ(copies.size(), 1u);
    std::size_t stored = 0;
    // The iterator throws on a folder that does not exist. The check turns a missing store into a
    // count of 0, which fails below with a message that says what is wrong.
    if (fs::exists(copies[0] + "/lfs/objects"))
        for (const auto& entry : fs::recursive_directory_iterator(copies[0] + "/lfs/objects"))
            stored += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(stored, 1u) << "the large file was not copied with the push";
}

TEST(HoldGit, RunsAreBoundedInTimeAndOutput) {
    const std::string sh = "/bin/sh";
    // Both streams write more than is kept. The run has to go on reading past its limits, or the
    // writers would block on a full pipe until time ran out. PATH is passed in because the shell
    // needs it to find head and tr.
    auto big = HoldGit::run(
        sh, {"-c", "head -c 300000 /dev/zero | tr '\\0' a; head -c 70000 /dev/zero | tr '\\0' b >&2"},
        {{"PATH", "/usr/bin:/bin"}}, "/", std::chrono::seconds(20));
    EXPECT_TRUE(big.succeeded);
    // The text is cut at exactly the limit, and cutting it does not make the run a failure.
    EXPECT_EQ(big.stdoutText.size(), HoldGit::kOutputBytes);
    EXPECT_EQ(big.stderrText.size(), HoldGit::kErrorBytes);

    // echo and exit are built into the shell, so the empty environment does no harm. Any exit
    // status other than zero counts as not succeeded, and the error text comes back with its
    // newline.
    auto failed = HoldGit::run(sh, {"-c", "echo no >&2; exit 3"}, {}, "/", std::chrono::seconds(20));
    EXPECT_FALSE(failed.succeeded);
    EXPECT_EQ(failed.stderrText, "no\n");

    // A program that cannot be started gives a failed result with some text to show, not an
    // exception.
    auto missing = HoldGit::run("/nonexistent/git", {}, {}, "/", std::chrono::seconds(20));
    EXPECT_FALSE(missing.succeeded);
    EXPECT_FALSE(missing.stderrText.empty());

    // A git that hangs, with a child that ignores the stop: the run still ends, and nothing is left.
    auto start = std::chrono::steady_clock::now();
    // An ignored signal stays ignored in child processes, so neither the shell nor its sleep ends
    // on TERM, and the sleep could keep the output pipes open for 600 seconds.
    auto hung = HoldGit::run(sh, {"-c", "trap '' TERM; sleep 600 & wait"}, {{"PATH", "/usr/bin:/bin"}}, "/",
                             std::chrono::milliseconds(300));
    EXPECT_TRUE(hung.overTime);
    EXPECT_FALSE(hung.succeeded);
    // On a timeout the error text is this fixed phrase.
    EXPECT_EQ(hung.stderrText, "timed out");
    // The limit is 300 milliseconds; the 8 seconds leave room for the steps that follow a stop
    // that was ignored, and for a slow machine, while staying far below the 600 of the sleep.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
}

}  // namespace
}  // namespace velmor
