/*
 * Works out which application a session runs in and brings that application's window forward. The
 * of() function settles the host from two reports, while background() builds one for a job without
 * an application and marks it by a prefix on `bundleId`. The prefix decides later how help() and
 * activate() treat the host, so both test isBackground() first. Names and the editor flag come
 * from the hookhosts table, and an identifier missing there gives no host from of().
 */
#include "Velmor/board/ClaudeHost.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <vector>

#include "Velmor/board/BoardText.h"
#include "Velmor/board/HostDesktop.h"
#include "Velmor/core/AppLog.h"
#include "shared/hook/HookHosts.h"

namespace velmor {

namespace {

// Lower-cased TERM_PROGRAM to host identifier.
const std::map<std::string, std::string, std::less<>>& termPrograms() {
    // The keys must be lower case, because of() lowers TERM_PROGRAM before the lookup.
    static const std::map<std::string, std::string, std::less<>> table = {
        {"warpterminal", "warp"},   {"ghostty", "ghostty"}, {"kitty", "kitty"},    {"alacritty", "alacritty"},
        {"wezterm", "wezterm-gui"}, {"hyper", "hyper"},     {"zed", "zed-editor"}, {"vscode", "code"},
    };
    return table;
}

// Editors that report TERM_PROGRAM "vscode".
bool inVscodeFamily(std::string_view id) {
    const hookhosts::Host* h = hookhosts::find(id);
    return h && h->editor;
}

// Terminals tried for a background job: the common ones first, then every other terminal of the
// table in its order.
const std::vector<std::string>& fallbackTerminals() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> out = {"gnome-terminal-server", "konsole",   "kitty",          "ghostty",
                                        "wezterm-gui",           "alacritty", "xfce4-terminal", "xterm"};
        for (const hookhosts::Host& h : hookhosts::kHosts) {
            // The find keeps a terminal already named at the front from being listed twice.
            if (!h.editor && std::find(out.begin(), out.end(), h.process) == out.end())
                out.emplace_back(h.process);
        }
        return out;
    }();
    return names;
}

std::optional<ClaudeHost> make(const std::string& id) {
    const hookhosts::Host* known = hookhosts::find(id);
    if (!known) return std::nullopt;
    ClaudeHost h;
    h.bundleId = id;
    h.name = std::string(known->name);
    return h;
}

}  // namespace

std::optional<std::string> ClaudeHost::knownName(std::string_view id) {
    const hookhosts::Host* known = hookhosts::find(id);
    if (!known) return std::nullopt;
    return std::string(known->name);
}

// TERM_PROGRAM wins over the process name when the two disagree: "kitty" with another known
// terminal gives kitty. When it is empty or unmapped, the process name alone decides, and an
// unknown one gives null.
std::optional<ClaudeHost> ClaudeHost::of(std::string_view termProgram, std::string_view bundleId) {
    std::optional<std::string> mapped;
    auto it = termPrograms().find(BoardText::lower(termProgram));
    if (it != termPrograms().end() && hookhosts::find(it->second)) mapped = it->second;
    std::string bundle(bundleId);
    if (!mapped) return make(bundle);
    if (*mapped == bundle) return make(bundle);
    // TERM_PROGRAM "vscode" maps to "code", but related editors report it too, so a process name
    // that the table marks as an editor is the more exact answer and is kept.
    if (*mapped == "code" && inVscodeFamily(bundle)) return make(bundle);
    return make(*mapped);
}

// Accepts exactly eight hex digits and lowers them: "0A1B2C3D" gives the identifier
// "claude-bg:0a1b2c3d". The strict form matters because activate() later puts the job into a
// command line.
std::optional<ClaudeHost> ClaudeHost::background(std::string_view job) {
    if (job.size() != 8) return std::nullopt;
    std::string lower;
    for (char c : job) {
        // The cast is needed because isxdigit and tolower are undefined for negative char values.
        if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
        lower.push_back(char(std::tolower(static_cast<unsigned char>(c))));
    }
    ClaudeHost h;
    h.bundleId = kBackgroundPrefix + lower;
    h.name = "a background session";
    return h;
}

// Checks the form only, not that the device exists: "/dev/pts/12" passes, while "/dev/tty1", a
// bare prefix or more than six digits give null.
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
    const hookhosts::Host* known = hookhosts::find(bundleId);
    return known && known->editor;
}

std::string ClaudeHost::help() const {
    if (isBackground())
        return "Copies the command that opens it in a terminal (claude attach) and brings forward an "
               "open terminal to paste it in";
    if (isEditor())
        return "Brings " + name +
               " forward on this project's window. It cannot pick the terminal tab: the "
               "session is in that window's terminal panel.";
    return "Bring " + name + " forward";
}

// For a background job, false means that no window was raised; the command is on the clipboard all
// the same. For other hosts the result is that of raising the window of `pid`, and false without a
// pid.
bool ClaudeHost::activate(HostDesktop& desktop) const {
    if (isBackground()) {
        // Removes the prefix that background() added, which leaves the bare job for the command.
        std::string job = bundleId.substr(std::string_view(kBackgroundPrefix).size());
        desktop.putOnClipboard("claude attach " + job);
        // One running terminal is picked in the list's order; if its window cannot be raised, no
        // other terminal is tried.
        std::optional<int> terminal = desktop.runningProcess(fallbackTerminals());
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
