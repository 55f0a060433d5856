#include "Velmor/board/ClaudeHost.h"

#include <cctype>
#include <map>
#include <set>
#include <vector>

#include "Velmor/board/BoardText.h"
#include "Velmor/board/HostDesktop.h"
#include "Velmor/core/AppLog.h"

namespace velmor {

namespace {

// Host identifiers are process names as /proc/PID/comm gives them (at most 15 bytes), so a few
// long names appear in both their full and their cut form.
const std::map<std::string, std::string, std::less<>>& apps() {
    static const std::map<std::string, std::string, std::less<>> table = {
        {"gnome-terminal-server", "GNOME Terminal"},
        {"gnome-terminal-", "GNOME Terminal"},
        {"kgx", "Console"},
        {"ptyxis", "Ptyxis"},
        {"ptyxis-agent", "Ptyxis"},
        {"konsole", "Konsole"},
        {"xfce4-terminal", "Xfce Terminal"},
        {"tilix", "Tilix"},
        {"terminator", "Terminator"},
        {"xterm", "XTerm"},
        {"urxvt", "URxvt"},
        {"foot", "foot"},
        {"kitty", "kitty"},
        {"alacritty", "Alacritty"},
        {"wezterm-gui", "WezTerm"},
        {"ghostty", "Ghostty"},
        {"warp", "Warp"},
        {"hyper", "Hyper"},
        {"zed", "Zed"},
        {"zed-editor", "Zed"},
        {"code", "VS Code"},
        {"cursor", "Cursor"},
    };
    return table;
}

// Lower-cased TERM_PROGRAM to host identifier.
const std::map<std::string, std::string, std::less<>>& termPrograms() {
    static const std::map<std::string, std::string, std::less<>> table = {
        {"warpterminal", "warp"},   {"ghostty", "ghostty"}, {"kitty", "kitty"},    {"alacritty", "alacritty"},
        {"wezterm", "wezterm-gui"}, {"hyper", "hyper"},     {"zed", "zed-editor"}, {"vscode", "code"},
    };
    return table;
}

// Editors that report TERM_PROGRAM "vscode".
const std::set<std::string, std::less<>> kVscodeFamily = {"code", "cursor"};
// Editors whose session lives in a project window's terminal panel.
const std::set<std::string, std::less<>> kEditors = {"code", "cursor"};
// Terminals tried, in this order, for a background job.
const std::vector<std::string> kFallbackTerminals = {
    "gnome-terminal-server", "konsole",   "kitty",          "ghostty",
    "wezterm-gui",           "alacritty", "xfce4-terminal", "xterm"};

std::optional<ClaudeHost> make(const std::string& id) {
    auto it = apps().find(id);
    if (it == apps().end()) return std::nullopt;
    ClaudeHost h;
    h.bundleId = id;
    h.name = it->second;
    return h;
}

}  // namespace

std::optional<std::string> ClaudeHost::knownName(std::string_view id) {
    auto it = apps().find(id);
    if (it == apps().end()) return std::nullopt;
    return it->second;
}

std::optional<ClaudeHost> ClaudeHost::of(std::string_view termProgram, std::string_view bundleId) {
    std::optional<std::string> mapped;
    auto it = termPrograms().find(BoardText::lower(termProgram));
    if (it != termPrograms().end() && apps().count(it->second)) mapped = it->second;
    std::string bundle(bundleId);
    if (!mapped) return make(bundle);
    if (*mapped == bundle) return make(bundle);
    if (*mapped == "code" && kVscodeFamily.count(bundle)) return make(bundle);
    return make(*mapped);
}

std::optional<ClaudeHost> ClaudeHost::background(std::string_view job) {
    if (job.size() != 8) return std::nullopt;
    std::string lower;
    for (char c : job) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
        lower.push_back(char(std::tolower(static_cast<unsigned char>(c))));
    }
    ClaudeHost h;
    h.bundleId = kBackgroundPrefix + lower;
    h.name = "a background session";
    return h;
}

std::optional<std::string> ClaudeHost::validTTY(std::string_view tty) {
    static constexpr std::string_view kPrefix = "/dev/pts/";
    if (tty.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
    std::string_view digits = tty.substr(kPrefix.size());
    if (digits.empty() || digits.size() > 6) return std::nullopt;
    for (char c : digits)
        if (c < '0' || c > '9') return std::nullopt;
    return std::string(tty);
}

bool ClaudeHost::isEditor() const {
    return kEditors.count(bundleId) > 0;
}

std::string ClaudeHost::help() const {
    if (isBackground())
        return "Brings forward the window it is open in; if it is open nowhere, opens it in a terminal "
               "(claude attach)";
    if (isEditor())
        return "Brings " + name +
               " forward on this project's window. It cannot pick the terminal tab: the "
               "session is in that window's terminal panel.";
    return "Bring " + name + " forward";
}

bool ClaudeHost::activate(HostDesktop& desktop) const {
    if (isBackground()) {
        std::string job = bundleId.substr(std::string_view(kBackgroundPrefix).size());
        desktop.putOnClipboard("claude attach " + job);
        std::optional<int> terminal = desktop.runningProcess(kFallbackTerminals);
        bool raised = terminal && desktop.raiseWindowOf(*terminal);
        if (!raised)
            appendAppLog("Velmor sessions: no terminal window to bring forward for a background session");
        return raised;
    }
    // Tab selection by terminal device and editor project windows need the runner's focus and
    // window verbs, which do not exist here; the host's own window is the closest we can reach.
    if (!pid) return false;
    return desktop.raiseWindowOf(*pid);
}

}  // namespace velmor
