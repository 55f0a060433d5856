/*
 * Gives board tests a fresh VelmorBoard per test, along with short ways to feed it hook events and
 * read back its sessions and log. A test changes `now` for the board's dates and advances `timers`
 * for its callbacks; neither moves the other, so a test about deadlines has to move both. Events
 * go through HookEvent::parse before they reach the board.
 */
#pragma once
// A board on fake clocks (its dates and its timers) with its session log in a private temporary
// folder.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <QCoreApplication>

#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "Velmor/board/VelmorBoard.h"
#include "Velmor/core/FakeClock.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WaitFor.h"

namespace velmor::test {

using Json = nlohmann::json;

// Takes fractions, so at(900.5) lies half a second after at(900).
inline BoardTime at(double s) {
    return BoardTime(
        std::chrono::duration_cast<BoardTime::duration>(std::chrono::duration<double>(1700000000 + s)));
}

class BoardFixture : public ::testing::Test {
protected:
    void SetUp() override { makeBoard({}); }
    // Drops the board before the members of a derived fixture go, since callbacks in its Deps may
    // refer to them.
    void TearDown() override { board.reset(); }

    // The clock is always replaced, while timers and log path are filled in just when the caller
    // left them unset. The clock reads `now` at each call, so assigning `now` is enough to move
    // the board's date.
    void makeBoard(VelmorBoard::Deps o) {
        o.clock = [this] { return now; };
        if (!o.timers) o.timers = &timers;
        if (o.sessionLogPath.empty()) o.sessionLogPath = root + "/data/terminal-sessions.jsonl";
        board = std::make_unique<VelmorBoard>(o);
    }

    static Json line(const std::string& event, Json extra = Json::object(),
                     const std::string& session = "s1") {
        Json p = {{"hook_event_name", event}, {"session_id", session}, {"cwd", "/w/proj"}};
        // Extra fields come last and so override the defaults, for example another "cwd".
        for (auto& [k, v] : extra.items()) p[k] = v;
        return p;
    }
    // The event the hook server hands over for a line.
    static HookEvent parsed(const Json& line) {
        Result<HookEvent> e = HookEvent::parse(line);
        EXPECT_TRUE(e) << line.dump();
        return e ? std::move(e).value() : HookEvent{};
    }
    static HookEvent ev(const std::string& event, Json extra = Json::object(),
                        const std::string& session = "s1") {
        return parsed(line(event, std::move(extra), session));
    }
    void rec(const std::string& event, Json extra = Json::object(), const std::string& session = "s1") {
        board->record(ev(event, std::move(extra), session));
    }
    // An unknown id throws here instead of adding an empty session.
    const BoardSession& s(const std::string& id = "s1") { return board->sessions().at(id); }

    // Gives an empty list when the log does not exist yet; a line that is not JSON throws.
    std::vector<Json> logLines() {
        std::ifstream in(root + "/data/terminal-sessions.jsonl");
        std::vector<Json> out;
        std::string line;
        while (std::getline(in, line)) out.push_back(Json::parse(line));
        return out;
    }

    // The order of these members matters: `root` is read from `temp`, and `board` comes last so
    // that it is destroyed before the timers and folder it uses.
    TempFolder temp{"velmor-board"};
    const std::string root = temp.path();
    BoardTime now = at(0);
    FakeClock timers;
    std::unique_ptr<VelmorBoard> board;
};

}  // namespace velmor::test
