// Test-only front end to the hook installer for the end-to-end test: does what the installer
// panel's Install and Remove buttons do (preview, then confirm) in a given home folder, without a
// display.
//
//   hook_installer_cli install|remove --home DIR [--config-dir DIR] [--relay PATH] [--settings FILE]
//                      [--ask-first on|off]
//       prints the mode Claude Code starts in as the preview read it, whether "Ask me first" is
//       offered, the previewed diff ("+", "-", " " and the gap line), applies it, prints the message;
//       status 1 with the failure on standard error when the installer refuses. --settings is the
//       application's own settings file, which remembers the mode between an install and a removal.
//   hook_installer_cli socket-path
//       the hook socket the application would listen on, from this process's XDG_RUNTIME_DIR.
#include <QCoreApplication>

#include <cstdio>
#include <optional>
#include <string>

#include "Velmor/hookinstall/HookInstaller.h"
#include "platform/places/Places.h"

namespace {

int usage() {
    std::fputs(
        "usage: hook_installer_cli install|remove --home DIR [--config-dir DIR] [--relay PATH]\n"
        "                          [--settings FILE] [--ask-first on|off]\n"
        "       hook_installer_cli socket-path\n",
        stderr);
    return 2;
}

char diffMark(velmor::HookEntries::DiffLine::Kind kind) {
    using Kind = velmor::HookEntries::DiffLine::Kind;
    switch (kind) {
        case Kind::Added:
            return '+';
        case Kind::Removed:
            return '-';
        case Kind::Same:
        case Kind::Gap:
            return ' ';
    }
    return ' ';
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2) return usage();
    const std::string action = argv[1];
    if (action == "socket-path") {
        std::printf("%s\n", velmor::Places::forCurrentUser().hookSocket().c_str());
        return 0;
    }
    if (action != "install" && action != "remove") return usage();

    velmor::HookInstaller::Deps options;
    std::optional<bool> askFirst;
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        const std::string value = argv[i + 1];
        if (flag == "--home")
            options.home = value;
        else if (flag == "--config-dir")
            options.configDir = value;
        else if (flag == "--relay")
            options.relaySource = value;
        else if (flag == "--settings")
            options.settingsFile = QString::fromStdString(value);  // the preferences, as the app keeps them
        else if (flag == "--ask-first" && (value == "on" || value == "off"))
            askFirst = value == "on";
        else
            return usage();
    }
    if ((argc % 2) != 0 || options.home.empty()) return usage();
    // The log goes to the test's output, not to the application's log of the user running it.
    options.log = [](const std::string& text) { std::fprintf(stderr, "log: %s\n", text.c_str()); };

    velmor::HookInstaller installer(std::move(options));
    const auto kind = action == "install" ? velmor::HookInstaller::PlanKind::Install
                                          : velmor::HookInstaller::PlanKind::Remove;
    installer.choose(kind);
    if (askFirst) installer.setAskFirst(*askFirst);
    if (installer.failure() || !installer.plan()) {
        std::fprintf(stderr, "preview failed: %s\n", installer.failure().value_or("no plan").c_str());
        return 1;
    }
    if (const auto& mode = installer.plan()->startMode) {
        std::printf("start mode: %s\n", mode->mode.c_str());
        std::printf("ask first: %s\n", !installer.plan()->offersAskFirst ? "not offered"
                                       : installer.plan()->writesMode    ? "on"
                                                                         : "off");
    }
    for (const auto& line : installer.plan()->diff)
        std::printf("%c %s\n", diffMark(line.kind), line.text.c_str());
    installer.apply();
    if (installer.failure() || !installer.message()) {
        std::fprintf(stderr, "apply failed: %s\n", installer.failure().value_or("no message").c_str());
        return 1;
    }
    std::printf("message: %s\n", installer.message()->c_str());
    std::printf("installed: %s\n", installer.installed().value_or(false) ? "yes" : "no");
    return 0;
}
