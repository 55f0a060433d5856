/*
 * Checks how a terminal or editor is worked out from a TERM_PROGRAM value and an ancestor process
 * name, and how it is then brought forward. The desktop is replaced by a recorder, so no real
 * window or clipboard is touched: activate calls into it and the tests read back what it stored.
 * Background jobs take the other path, where the id gives a command for the clipboard and a
 * running terminal is looked up. Help texts are compared word for word, so new wording must be
 * entered here too.
 */
#include <gtest/gtest.h>

#include "Velmor/board/ClaudeHost.h"
#include "Velmor/board/HostDesktop.h"
#include "shared/hook/HookHosts.h"

using namespace velmor;

namespace {

// A test fills running and allowRaise first, calls activate, then reads raised and clipboard.
class FakeDesktop : public HostDesktop {
public:
    bool raiseWindowOf(int pid) override {
        // The pid is noted before the answer is given, so a refused raise still shows up in
        // raised.
        raised.push_back(pid);
        return allowRaise;
    }
    void putOnClipboard(const std::string& text) override { clipboard = text; }
    std::optional<int> runningProcess(const std::vector<std::string>& names) override {
        // The caller's list is the outer loop, so its order decides and the order of running does
        // not: with xterm 5 and kitty 6 running, a list that names kitty first gets 6.
        for (const auto& n : names)
            for (const auto& [name, pid] : running)
                if (name == n) return pid;
        return std::nullopt;
    }

    bool allowRaise = true;
    std::vector<int> raised;
    std::string clipboard;
    std::vector<std::pair<std::string, int>> running;
};

}  // namespace

TEST(ClaudeHostTest, RecognisesTheHostFromTermProgramAndAncestor) {
    // The rows show which input wins. A TERM_PROGRAM that names a host beats the ancestor, as
    // WezTerm does over GNOME Terminal, except that "vscode" is refined by a known editor: cursor
    // gives Cursor, konsole leaves VS Code. "tmux" names no host, so the ancestor decides, and
    // "GHOSTTY" shows that letter case does not matter.
    struct Case {
        const char* termProgram;
        const char* ancestor;
        std::optional<std::string> name;
        std::string id;
    } cases[] = {
        {"vscode", "cursor", "Cursor", "cursor"},
        {"vscode", "", "VS Code", "code"},
        {"vscode", "konsole", "VS Code", "code"},
        {"WezTerm", "gnome-terminal-", "WezTerm", "wezterm-gui"},
        {"GHOSTTY", "", "Ghostty", "ghostty"},
        {"tmux", "konsole", "Konsole", "konsole"},
        {"", "gnome-terminal-server", "GNOME Terminal", "gnome-terminal-server"},
        {"", "bash", std::nullopt, ""},
        {"velmor-runner", "", std::nullopt, ""},
    };
    for (const Case& c : cases) {
        auto h = ClaudeHost::of(c.termProgram, c.ancestor);
        EXPECT_EQ(h.has_value(), c.name.has_value()) << c.termProgram << "/" << c.ancestor;
        // EXPECT_EQ does not stop the test, so both optionals are checked before they are
        // dereferenced.
        if (h && c.name) {
            EXPECT_EQ(h->name, *c.name);
            EXPECT_EQ(h->bundleId, c.id);
        }
    }
}

TEST(ClaudeHostTest, EveryHostTheRelayReportsIsKnown) {
    // Names the relay finds among a session's ancestors, each with the name the person reads.
    struct Case {
        // Linux cuts a process's short name to 15 bytes, which is why gnome-terminal-server must
        // also be found as "gnome-terminal-".
        const char* process;
        const char* name;
        bool editor;
    } cases[] = {
        {"codium", "VSCodium", true},
        {"code-insiders", "VS Code Insiders", true},
        {"windsurf", "Windsurf", true},
        {"mate-terminal", "MATE Terminal", false},
        {"lxterminal", "LXTerminal", false},
        {"qterminal", "QTerminal", false},
        {"guake", "Guake", false},
        {"yakuake", "Yakuake", false},
        {"tilda", "Tilda", false},
        {"terminology", "Terminology", false},
        {"st", "st", false},
        {"wezterm", "WezTerm", false},
        {"warp-terminal", "Warp", false},
        {"footclient", "foot", false},
        {"tabby", "Tabby", false},
        {"gnome-terminal-", "GNOME Terminal", false},
    };
    for (const Case& c : cases) {
        auto h = ClaudeHost::of("", c.process);
        ASSERT_TRUE(h) << c.process;
        EXPECT_EQ(h->name, c.name);
        EXPECT_EQ(h->isEditor(), c.editor) << c.process;
    }
    // Ties the two tables together: a process added to kHosts without a name known to ClaudeHost
    // fails here.
    for (const auto& host : hookhosts::kHosts)
        EXPECT_TRUE(ClaudeHost::knownName(host.process)) << host.process;
    // An editor of the family that reports TERM_PROGRAM "vscode" keeps its own name.
    EXPECT_EQ(ClaudeHost::of("vscode", "codium")->bundleId, "codium");

    // A background job is brought forward in any running terminal of the table.
    FakeDesktop desk;
    desk.running = {{"tilda", 9}};
    EXPECT_TRUE(ClaudeHost::background("0123abcd")->activate(desk));
    EXPECT_EQ(desk.raised.back(), 9);
}

TEST(ClaudeHostTest, BackgroundJobsAndTerminalDevices) {
    auto h = ClaudeHost::background("ABCDEF09");
    ASSERT_TRUE(h);
    // Upper-case digits are accepted but the id is lowered, so one job has one bundleId however it
    // was written.
    EXPECT_EQ(h->bundleId, "claude-bg:abcdef09");
    EXPECT_EQ(h->name, "a background session");
    // Exactly eight hexadecimal digits are required: these have seven, nine, a "g" among eight,
    // and none.
    for (const char* bad : {"abcdef0", "abcdef012", "abcdefg1", ""})
        EXPECT_FALSE(ClaudeHost::background(bad)) << bad;

    EXPECT_EQ(ClaudeHost::validTTY("/dev/pts/0"), "/dev/pts/0");
    EXPECT_EQ(ClaudeHost::validTTY("/dev/pts/123456"), "/dev/pts/123456");
    // One to six digits must follow /dev/pts/ and nothing after them, so 123456 passes above while
    // 1234567 and 3a do not.
    for (const char* bad :
         {"/dev/pts/", "/dev/pts/1234567", "pts/3", "/dev/tty1", "/dev/pts/3a", "/dev/ttys001"})
        EXPECT_FALSE(ClaudeHost::validTTY(bad)) << bad;
}

TEST(ClaudeHostTest, HelpTexts) {
    EXPECT_EQ(ClaudeHost::of("", "kitty")->help(), "Bring kitty forward");
    EXPECT_EQ(
        ClaudeHost::of("vscode", "")->help(),
        "Brings VS Code forward on this project's window. It cannot pick the terminal tab: the session is in "
        "that window's terminal panel.");
    EXPECT_EQ(ClaudeHost::background("0000000a")->help(),
              "Copies the command that opens it in a terminal (claude attach) and brings forward an "
              "open terminal to paste it in");
}

TEST(ClaudeHostTest, ActivateRaisesTheHostOrTheFirstRunningTerminal) {
    FakeDesktop desk;
    ClaudeHost h = *ClaudeHost::of("", "konsole");
    EXPECT_FALSE(h.activate(desk));  // no pid reported: nothing to raise
    // Recognition is given names and no process number, so the caller sets pid before activate can
    // raise anything.
    h.pid = 77;
    EXPECT_TRUE(h.activate(desk));
    EXPECT_EQ(desk.raised, std::vector<int>{77});

    desk.running = {{"xterm", 5}, {"kitty", 6}};
    ClaudeHost bg = *ClaudeHost::background("0123abcd");
    EXPECT_TRUE(bg.activate(desk));
    EXPECT_EQ(desk.clipboard, "claude attach 0123abcd");
    EXPECT_EQ(desk.raised.back(), 6);  // kitty comes before xterm in the preference
    // Finding a running terminal is not enough: the result follows what the desktop answers to the
    // raise.
    desk.allowRaise = false;
    EXPECT_FALSE(bg.activate(desk));
}
