#pragma once
// The terminals and editors a Claude Code session can run in, known to both the hook relay (which
// reports the nearest of them among its ancestors in `bundle_id`) and the application (which names
// them and brings their windows forward). One table, so every name the relay sends is one the
// application knows. Names are command names as /proc/PID/comm gives them, at most 15 bytes, so a
// few long names appear in both their full and their cut form.

#include <array>
#include <string_view>

namespace velmor::hookhosts {

struct Host {
    std::string_view process;  // the command name
    std::string_view name;     // what the person reads
    bool editor = false;       // an editor whose terminal panel lives in a project window
};

inline constexpr std::array<Host, 49> kHosts = {{
    {"gnome-terminal-server", "GNOME Terminal"},
    {"gnome-terminal-", "GNOME Terminal"},
    {"gnome-terminal", "GNOME Terminal"},
    {"kgx", "Console"},
    {"ptyxis", "Ptyxis"},
    {"ptyxis-agent", "Ptyxis"},
    {"konsole", "Konsole"},
    {"yakuake", "Yakuake"},
    {"xterm", "XTerm"},
    {"uxterm", "UXTerm"},
    {"rxvt", "rxvt"},
    {"urxvt", "URxvt"},
    {"urxvtd", "URxvt"},
    {"kitty", "kitty"},
    {"alacritty", "Alacritty"},
    {"wezterm-gui", "WezTerm"},
    {"wezterm", "WezTerm"},
    {"ghostty", "Ghostty"},
    {"foot", "foot"},
    {"footclient", "foot"},
    {"tilix", "Tilix"},
    {"terminator", "Terminator"},
    {"xfce4-terminal", "Xfce Terminal"},
    {"mate-terminal", "MATE Terminal"},
    {"lxterminal", "LXTerminal"},
    {"qterminal", "QTerminal"},
    {"terminology", "Terminology"},
    {"st", "st"},
    {"sakura", "Sakura"},
    {"guake", "Guake"},
    {"tilda", "Tilda"},
    {"cool-retro-term", "Cool Retro Term"},
    {"deepin-terminal", "Deepin Terminal"},
    {"io.elementary.t", "Terminal"},
    {"blackbox", "Black Box"},
    {"cosmic-term", "COSMIC Terminal"},
    {"contour", "Contour"},
    {"rio", "Rio"},
    {"tabby", "Tabby"},
    {"hyper", "Hyper"},
    {"warp", "Warp"},
    {"warp-terminal", "Warp"},
    {"code", "VS Code", true},
    {"code-insiders", "VS Code Insiders", true},
    {"codium", "VSCodium", true},
    {"cursor", "Cursor", true},
    {"windsurf", "Windsurf", true},
    {"zed", "Zed"},
    {"zed-editor", "Zed"},
}};

constexpr const Host* find(std::string_view process) {
    for (const Host& h : kHosts)
        if (h.process == process) return &h;
    return nullptr;
}

}  // namespace velmor::hookhosts
