#pragma once
// Small typed wrappers over runner verbs for the pages that talk to the engine. Each builds one
// verb's words, runs it on the current route, collects the output that is not a status line,
// reads the JSON reply and calls its completion once on the main thread with a typed value or a
// sentence that says why it did not work. Names, tokens and ids that came from files the runner
// or the AI write are refused before any run when they begin with "-" or hold a control
// character, so they can never be read as options.

#include <QObject>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "Velmor/runner/VelmorEntry.h"
#include "Velmor/runner/VelmorRunnerEnding.h"

namespace velmor {

class VelmorRunner;

class VelmorVerbs : public QObject {
    Q_OBJECT
public:
    struct Answer {
        std::optional<nlohmann::json> json;
        std::string text;
        VelmorRunnerEnding ending;
        std::optional<nlohmann::json> lastObject() const;
        std::optional<std::string> why() const;
    };
    struct Order {
        std::string line, sha;
        bool recorded = false, left = false;
        std::string token;
        bool operator==(const Order&) const = default;
    };
    struct Manual {
        std::optional<std::string> recorded, now;
        bool same = true;
        std::string diff;
        bool operator==(const Manual&) const = default;
    };
    struct Skill {
        std::string name, description;
        bool operator==(const Skill&) const = default;
    };
    struct PendingSkill {
        std::string name, description, token, text;
        bool operator==(const PendingSkill&) const = default;
    };
    struct ReportText {
        std::string path, text, state;
        std::int64_t wordsNeeded = 1;
        std::string token;
        bool operator==(const ReportText&) const = default;
    };
    // A value, or the reason it is missing (both absent when the reply did not fit).
    template <typename T>
    struct Reply {
        std::optional<T> value;
        std::optional<std::string> why;
    };
    using Why = std::function<void(std::optional<std::string>)>;

    static constexpr const char* kBadWord = "That name cannot be handed to the runner.";

    // `reloadJobs` reloads the scheduled-job list without a due check, then calls its argument.
    VelmorVerbs(VelmorRunner& runner, std::function<void(std::function<void()>)> reloadJobs = {},
                QObject* parent = nullptr);

    bool run(const std::vector<std::string>& args, std::optional<std::string> input,
             std::function<void(Answer)> done);
    static std::optional<nlohmann::json> parse(const std::string& text);
    // No leading "-" and no control characters.
    static bool passable(const std::string& word);

    void capture(const std::string& text, std::optional<std::string> hint,
                 std::function<void(Reply<nlohmann::json>)> done);
    void report(const std::string& path, std::function<void(Reply<ReportText>)> done);
    void record(const std::string& day, std::function<void(Reply<std::vector<VelmorEntry>>)> done);
    void orders(std::function<void(Reply<std::vector<Order>>)> done);
    void manual(std::function<void(Reply<Manual>)> done);
    void acceptManual(const std::string& sha, Why done);
    void skills(std::function<void(Reply<std::vector<Skill>>)> done);
    void importSkill(const std::string& text, std::function<void(Reply<PendingSkill>)> done);
    void bringSkill(const std::string& token, Why done);
    void forget(const std::string& token, Why done);
    void undoReminder(const std::string& name, Why done);

private:
    bool refuseWord(const std::string& word, const Why& done);
    void whyOnly(const std::vector<std::string>& args, Why done);

    VelmorRunner& m_runner;
    std::function<void(std::function<void()>)> m_reloadJobs;
};

}  // namespace velmor
