#pragma once
// "for-you.json": what the runner prepared for the user: the needs (what waits on the user's
// hands), the decisions, the file entries, the projects, the life areas and the ledger by month.
// The one definition of what waits on the user is here: visibleNeeds and ringDecisions.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Velmor/summary/VelmorOptText.h"

namespace velmor {

struct VelmorForYou {
    using Time = std::chrono::system_clock::time_point;

    struct Words {
        std::optional<std::string> headline;
        std::optional<std::string> body;
        bool operator==(const Words&) const = default;
    };
    struct Action {
        std::string kind;
        std::optional<std::string> target;
        bool operator==(const Action&) const = default;
    };
    struct Need {
        std::string key;
        std::optional<std::string> source;
        std::optional<std::string> since;  // its first ten characters are a yyyy-MM-dd day
        std::optional<std::string> project;
        std::optional<Words> forYou;
        std::optional<Action> action;
        std::optional<std::string> commitLine;
        bool operator==(const Need&) const = default;

        bool isReadBack() const { return source == "report" || source == "project-report"; }
    };
    struct DecisionWords {
        std::optional<std::string> decided;
        std::optional<std::string> why;
        std::optional<std::string> changed;
        std::optional<std::string> checkAgain;
        bool operator==(const DecisionWords&) const = default;
    };
    struct Decision {
        std::string key;
        std::optional<std::string> project;
        std::optional<std::string> repo;
        std::optional<std::string> path;
        std::optional<std::string> id;
        std::optional<std::string> status;
        std::optional<std::string> revisit;
        std::optional<std::int64_t> daysToRevisit;
        std::optional<std::vector<std::string>> actions;
        std::optional<std::string> name;
        std::optional<DecisionWords> forYou;
        bool operator==(const Decision&) const = default;

        // Proposed, waiting on someone, or due for a check within a week.
        bool needsUser() const;
    };
    // Twenty thousand of these can come in one file: the optional texts are compact ones.
    struct File {
        std::string key;
        VelmorOptText repo;
        std::string path;
        VelmorOptText project;
        VelmorOptText type;
        VelmorOptText title;
        VelmorOptText date;
        VelmorOptText statusWords;
        VelmorOptText pair;
        std::optional<bool> readOnly;
        VelmorOptText summary;
        bool operator==(const File&) const = default;
    };
    struct ProjectCard {
        std::optional<std::string> state;
        std::optional<std::string> next;
        std::optional<std::string> whose;
        bool operator==(const ProjectCard&) const = default;
    };
    struct Project {
        std::string key;
        std::string slug;
        std::optional<std::string> title;
        std::optional<std::string> lastTouched;
        std::optional<std::string> path;
        std::optional<ProjectCard> card;
        bool operator==(const Project&) const = default;
    };
    struct Life {
        std::string key;
        std::string domain;
        std::optional<Words> forYou;
        bool operator==(const Life&) const = default;
    };
    struct LedgerRow {
        std::optional<std::string> group;
        std::optional<std::string> date;
        std::string what;
        std::optional<std::string> pr;
        std::optional<std::string> forWhom;  // the file's "for"
        bool operator==(const LedgerRow&) const = default;
    };
    struct LedgerMonth {
        std::string month;  // yyyy-MM
        std::optional<std::string> title;
        std::optional<std::string> path;
        std::vector<LedgerRow> rows;
        bool operator==(const LedgerMonth&) const = default;
    };

    // Absent lists read as empty ones.
    std::vector<Need> needs;
    std::int64_t version = 1;
    std::optional<std::string> generatedAt{};
    std::vector<Decision> decisions{};
    std::vector<File> files{};
    std::vector<Project> projects{};
    std::vector<Life> life{};
    std::vector<LedgerMonth> ledger{};

    bool operator==(const VelmorForYou&) const = default;

    // None unless the bytes are a JSON object of this shape with version 1.
    static std::optional<VelmorForYou> decode(std::string_view bytes);

    // Whether a need is hidden now: put off with Not now, or its read-back filed in this run.
    using Hidden = std::function<bool(const std::string& key)>;
    // The needs to show now, by `since` (absent first) then `key`; texts compare by code points.
    std::vector<Need> visibleNeeds(const Hidden& hidden) const;
    // The decisions that need the user, in file order.
    std::vector<Decision> ringDecisions() const;

    // "today", "1 day", "<n> days" from the `since` day to now; none when the day does not read.
    static std::optional<std::string> age(const std::optional<std::string>& since, Time now);
};

}  // namespace velmor
