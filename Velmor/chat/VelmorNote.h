#pragma once
// One card between the lines of a chat day: a sentence, an order to keep, a reminder, a project
// step, a suggestion waiting for the person's yes, the progress of a filing. A plain value; all
// its parts compare field by field and case by case. Only `after` and `kind` change after it is
// made, and only through the thread's note change.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "shared/text/SpokenTime.h"

namespace velmor {

// An act the AI proposed that needs the person's yes; its card texts are computed from it.
struct VelmorSuggestion {
    std::string kind;  // "keep", "remind", "forget", "readback" or "replace"
    std::string text;
    std::optional<std::string> when;
    std::string origin;
    std::optional<std::string> old, newer;  // "replace": the older note and the one just kept
    std::vector<std::string> found;         // "forget": line ids; "readback": report paths
    std::vector<std::string> preview;
    std::optional<std::string> typed;  // "remind": the person's words when a typo is asked about

    bool operator==(const VelmorSuggestion&) const = default;

    // The card's time as a reminder would read it ("at " put before a bare clock time).
    std::optional<ActWords::When> whenParsed(
        std::chrono::system_clock::time_point now = std::chrono::system_clock::now()) const;
    std::string title() const;
    std::string button() const;
    std::string originLine() const;
    // How an origin value is named to the person.
    static std::string originWords(const std::string& origin);
    // The text as a question: ends trimmed of " .!?", first letter upper case, the time, "?".
    static std::string question(const std::string& text, const std::optional<std::string>& when);
};

// The parts of a note, named through VelmorNote below.
namespace notes {

struct OrderState {
    enum Case { Asking, Keeping, Kept, Failed, Folded } c = Asking;
    std::string why;
    bool operator==(const OrderState&) const = default;
};
struct ReminderState {
    enum Case { Set, Undoing, Undone, Moved, Failed } c = Set;
    std::string why;
    bool operator==(const ReminderState&) const = default;
};
struct CardState {
    enum Case { Asking, Setting, Set, Failed, Folded } c = Asking;
    std::string name, when;  // Set
    std::string why;         // Failed
    bool operator==(const CardState&) const = default;
};
struct ProjectState {
    enum Case { Asking, Working, Busy, Done, Failed, Folded } c = Asking;
    std::string text;  // Busy, Done, Failed
    bool operator==(const ProjectState&) const = default;
};
struct SuggestionState {
    enum Case { Asking, Doing, Done, Failed, Marked, Folded } c = Asking;
    std::string text;  // Done, Failed, Marked
    bool operator==(const SuggestionState&) const = default;
};
enum class Stage { Filing, Slow, Filed, Answered, Changed, NotFiled };

struct ProjectCard {
    std::string kind, line, project, token, text;
    bool operator==(const ProjectCard&) const = default;
};
struct Filing {
    std::string msg;
    Stage stage = Stage::Filing;
    std::vector<std::string> homes;
    std::string line;
    bool flagged = false;
    std::vector<std::string> left;
    std::string recorded;
    std::optional<std::string> noteNow, error;
    std::optional<std::int64_t> rid;
    bool inFlight = false;
    bool operator==(const Filing&) const = default;
};

struct Order {
    std::string text, token;
    OrderState state;
    bool operator==(const Order&) const = default;
};
struct OrderRefused {
    std::string text;
    bool operator==(const OrderRefused&) const = default;
};
struct Line {
    std::string text;
    bool operator==(const Line&) const = default;
};
struct Reminder {
    std::string name, text, when;
    ReminderState state;
    bool operator==(const Reminder&) const = default;
};
struct Skill {
    std::string text;
    bool operator==(const Skill&) const = default;
};
struct ReminderCard {
    std::string text, token;
    CardState state;
    bool operator==(const ReminderCard&) const = default;
};
struct Notice {
    std::string code, line, action;
    std::optional<std::string> retry;
    bool operator==(const Notice&) const = default;
};
struct Project {
    ProjectCard card;
    ProjectState state;
    bool operator==(const Project&) const = default;
};
struct UnknownCard {
    std::string text;
    bool operator==(const UnknownCard&) const = default;
};
struct Suggestion {
    VelmorSuggestion suggestion;
    SuggestionState state;
    bool operator==(const Suggestion&) const = default;
};
struct Manual {
    bool operator==(const Manual&) const = default;
};

using Kind = std::variant<Order, OrderRefused, Line, Filing, Reminder, Skill, ReminderCard, Notice, Project,
                          UnknownCard, Suggestion, Manual>;

}  // namespace notes

struct VelmorNote {
    using OrderState = notes::OrderState;
    using ReminderState = notes::ReminderState;
    using CardState = notes::CardState;
    using ProjectState = notes::ProjectState;
    using SuggestionState = notes::SuggestionState;
    using Stage = notes::Stage;
    using ProjectCard = notes::ProjectCard;
    using Filing = notes::Filing;
    using Order = notes::Order;
    using OrderRefused = notes::OrderRefused;
    using Line = notes::Line;
    using Reminder = notes::Reminder;
    using Skill = notes::Skill;
    using ReminderCard = notes::ReminderCard;
    using Notice = notes::Notice;
    using Project = notes::Project;
    using UnknownCard = notes::UnknownCard;
    using Suggestion = notes::Suggestion;
    using Manual = notes::Manual;
    using Kind = notes::Kind;

    std::string id;
    std::optional<std::string> after;
    Kind kind;
    std::optional<std::string> title;

    bool operator==(const VelmorNote&) const = default;

    template <typename T>
    const T* as() const {
        return std::get_if<T>(&kind);
    }
    template <typename T>
    T* as() {
        return std::get_if<T>(&kind);
    }
};

const char* stageName(VelmorNote::Stage stage);

}  // namespace velmor
