#pragma once
// The hook entries Velmor keeps in Claude Code's settings.json: which events run the relay and
// with which command line, how an existing file is merged so that everything that is not ours
// stays as it was, how our entries (and Tirvak's) are recognised and taken out, and the line diff
// the installer previews. Pure functions over OrderedJSON; only read() touches a file.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Velmor/hookinstall/ClaudeSettingsFile.h"
#include "shared/json/OrderedJSON.h"

namespace velmor {

class HookEntries {
public:
    template <typename T>
    using Outcome = ClaudeSettingsFile::Outcome<T>;

    struct Event {
        const char* name;
        int timeout;  // seconds
    };
    // The events an install writes, in the order they are written.
    static const std::vector<Event>& events();
    static constexpr int kAskTimeout = 130;
    static constexpr const char* kAskMatcher = "AskUserQuestion";

    // A command holding this is ours, whatever the rest of it says.
    static constexpr std::string_view kMarker = "/.claude/velmor/velmor-hook";
    static constexpr std::string_view kTirvakFolder = "/.claude/tirvak/";
    static constexpr std::string_view kTirvakName = "Pollenwick";

    struct DiffLine {
        enum class Kind { Same, Added, Removed, Gap };
        int id = 0;
        Kind kind = Kind::Same;
        std::string text;
        bool operator==(const DiffLine&) const = default;
    };

    struct Document {
        OrderedJSON document;              // always an object
        std::optional<std::string> bytes;  // as read; nullopt when there was no file
    };

    // settings.json at `path`, checked and parsed; a missing, empty or blank file is an empty
    // object.
    static Outcome<Document> read(const std::string& path);

    // The relay's path inside a .claude folder.
    static std::string relayPath(const std::string& claudeDir);
    // The shell command line that runs the relay. The shell that runs hook commands expands $,
    // backquotes and backslashes inside double quotes, so only "$HOME" is double-quoted and the
    // rest of the path is single-quoted (each ' written as '\'').
    static std::string commandLine(const std::string& claudeDir, const std::string& home);

    // Every hook command in the document, decoded, in file order.
    static std::vector<std::string> commands(const OrderedJSON& document);
    // Whether a command is ours: it holds kMarker, or `alsoOurs` when that is not empty (the
    // relay path of a Claude folder that is not named .claude).
    static bool isOwn(std::string_view command, std::string_view alsoOurs = {});
    static bool isTirvak(std::string_view command);

    static Outcome<OrderedJSON::Pairs> hooksObject(const OrderedJSON& document);
    // The document with our entries written for the relay in `claudeDir`.
    static Outcome<OrderedJSON> adding(const OrderedJSON& document, const std::string& claudeDir,
                                       const std::string& home);
    static Outcome<OrderedJSON> removing(const OrderedJSON& document, std::string_view alsoOurs = {});
    static Outcome<OrderedJSON> removingTirvak(const OrderedJSON& document);

    // The preview's line diff: shortest edit, `context` lines around each change, runs of unshown
    // lines folded into one gap line "⋯".
    static std::vector<DiffLine> diff(std::string_view oldText, std::string_view newText,
                                      std::size_t context = 3);
    static constexpr const char* kGapText = "\u22EF";
};

}  // namespace velmor
