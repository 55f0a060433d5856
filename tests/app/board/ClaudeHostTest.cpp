#include <gtest/gtest.h>

#include "Velmor/board/ClaudeHost.h"
#include "Velmor/board/HostDesktop.h"

using namespace velmor;

namespace {

class FakeDesktop : public HostDesktop {
public:
    bool raiseWindowOf(int pid) override {
        raised.push_back(pid);
        return allowRaise;
    }
    void putOnClipboard(const std::string& text) override { clipboard = text; }
    std::optional<int> runningProcess(const std::vector<std::string>& names) override {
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
        if (h && c.name) {
            EXPECT_EQ(h->name, *c.name);
            EXPECT_EQ(h->bundleId, c.id);
        }
    }
}

TEST(ClaudeHostTest, BackgroundJobsAndTerminalDevices) {
    auto h = ClaudeHost::background("ABCDEF09");
    ASSERT_TRUE(h);
    EXPECT_EQ(h->bundleId, "claude-bg:abcdef09");
    EXPECT_EQ(h->name, "a background session");
    for (const char* bad : {"abcdef0", "abcdef012", "abcdefg1", ""})
        EXPECT_FALSE(ClaudeHost::background(bad)) << bad;

    EXPECT_EQ(ClaudeHost::validTTY("/dev/pts/0"), "/dev/pts/0");
    EXPECT_EQ(ClaudeHost::validTTY("/dev/pts/123456"), "/dev/pts/123456");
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
              "Brings forward the window it is open in; if it is open nowhere, opens it in a terminal "
              "(claude attach)");
}

TEST(ClaudeHostTest, ActivateRaisesTheHostOrTheFirstRunningTerminal) {
    FakeDesktop desk;
    ClaudeHost h = *ClaudeHost::of("", "konsole");
    EXPECT_FALSE(h.activate(desk));  // no pid reported: nothing to raise
    h.pid = 77;
    EXPECT_TRUE(h.activate(desk));
    EXPECT_EQ(desk.raised, std::vector<int>{77});

    desk.running = {{"xterm", 5}, {"kitty", 6}};
    ClaudeHost bg = *ClaudeHost::background("0123abcd");
    EXPECT_TRUE(bg.activate(desk));
    EXPECT_EQ(desk.clipboard, "claude attach 0123abcd");
    EXPECT_EQ(desk.raised.back(), 6);  // kitty comes before xterm in the preference
    desk.allowRaise = false;
    EXPECT_FALSE(bg.activate(desk));
}
