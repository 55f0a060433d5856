#pragma once
// The permission mode a new Claude Code session starts in, as the installer reads it from the
// settings files Claude Code consults, and the one edit the installer may make to it: setting
// `permissions.defaultMode` to "default", so that Claude Code asks before it acts and the hook's
// permission requests reach Velmor, and taking that edit back on removal. In auto mode Claude Code
// decides each tool call itself and raises no permission request, so the installer has to say so.
// Pure functions over OrderedJSON; any thread.

#include <optional>
#include <string>
#include <string_view>

#include "shared/json/OrderedJSON.h"

namespace velmor {

class ClaudeStartMode {
public:
    // Where the starting mode comes from, strongest first, as Claude Code ranks its files.
    enum class Source { Local, Project, User, ClaudeDefault };

    struct Reading {
        std::string mode;  // as Claude Code spells it: "auto", "default", "acceptEdits" ...
        Source source = Source::ClaudeDefault;
        std::string path;  // the file that sets it; empty for Claude Code's own default
        bool operator==(const Reading&) const = default;
    };

    static constexpr const char* kAuto = "auto";
    static constexpr const char* kAsk = "default";
    // What the supported Claude Code versions start in when no file names a mode.
    static constexpr const char* kClaudeDefault = kAuto;

    // permissions.defaultMode decoded; nullopt when absent or not a string.
    static std::optional<std::string> modeIn(const OrderedJSON& document);
    // Whether permissions.disableAutoMode turns auto mode off, so that Claude Code starts asking.
    static bool autoTurnedOff(const OrderedJSON& document);

    // The settings files a session may read, each nullopt when absent or unreadable; `local` and
    // `project` are the project's .claude/settings.local.json and .claude/settings.json.
    struct Files {
        std::optional<OrderedJSON> local, project, user;
        std::string localPath, projectPath, userPath;
    };
    static Reading read(const Files& files);

    // One line on what `mode` means for Velmor's cards; empty for the modes that ask.
    static std::string cardNote(std::string_view mode);

    // The document with permissions.defaultMode "default". `before` is the source text of the value
    // that was there (nullopt: none), `madePermissions` whether the permissions object is new.
    struct Asking {
        OrderedJSON document;
        std::optional<std::string> before;
        bool madePermissions = false;
    };
    // nullopt when permissions is there but not an object: nothing can be written safely.
    static std::optional<Asking> asking(const OrderedJSON& document);

    // Takes asking() back when permissions.defaultMode is still "default"; otherwise the person has
    // chosen a mode since and the document comes back as it is.
    static OrderedJSON restoring(const OrderedJSON& document, const std::optional<std::string>& before,
                                 bool madePermissions);
};

}  // namespace velmor
