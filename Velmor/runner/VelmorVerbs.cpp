#include "Velmor/runner/VelmorVerbs.h"

#include <QTimer>

#include "Velmor/runner/VelmorRunner.h"

namespace velmor {

namespace {

bool isStatus(const std::string& line) {
    return line.compare(0, VelmorRunnerEnding::kPrefix.size(), VelmorRunnerEnding::kPrefix) == 0;
}

std::optional<std::string> textOf(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<bool> flagOf(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
}

template <typename T>
VelmorVerbs::Reply<T> reason(const VelmorVerbs::Answer& a, std::optional<std::string> fixed = {}) {
    auto why = a.why();
    return {std::nullopt, why ? why : fixed};
}

}  // namespace

VelmorVerbs::VelmorVerbs(VelmorRunner& runner, std::function<void(std::function<void()>)> reloadJobs,
                         QObject* parent)
    : QObject(parent), m_runner(runner), m_reloadJobs(std::move(reloadJobs)) {}

std::optional<nlohmann::json> VelmorVerbs::parse(const std::string& text) {
    auto at = text.find_first_of("{[");
    if (at == std::string::npos) return std::nullopt;
    auto value = nlohmann::json::parse(text.begin() + std::ptrdiff_t(at), text.end(), nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

std::optional<nlohmann::json> VelmorVerbs::Answer::lastObject() const {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        auto feed = text.find('\n', start);
        auto line = text.substr(start, feed == std::string::npos ? std::string::npos : feed - start);
        if (!line.empty()) lines.push_back(line);
        if (feed == std::string::npos) break;
        start = feed + 1;
    }
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        auto value = nlohmann::json::parse(*it, nullptr, false);
        if (value.is_object()) return value;
    }
    return std::nullopt;
}

std::optional<std::string> VelmorVerbs::Answer::why() const {
    if (ending.status == 0) return std::nullopt;
    if (auto refused = ending.line("REFUSED")) return VelmorRunnerEnding::shown(*refused);
    if (auto note = ending.note()) return note;
    return "It did not work.";
}

bool VelmorVerbs::passable(const std::string& word) {
    if (word.empty() || word.front() == '-') return false;
    for (unsigned char c : word) {
        if (c < 0x20 || c == 0x7f) return false;
    }
    return true;
}

bool VelmorVerbs::run(const std::vector<std::string>& args, std::optional<std::string> input,
                      std::function<void(Answer)> done) {
    auto buffer = std::make_shared<std::string>();
    auto shared = std::make_shared<std::function<void(Answer)>>(std::move(done));
    const bool started = m_runner.run(
        args, std::move(input), std::nullopt, false,
        [buffer](const std::string& line) {
            if (isStatus(line)) return;
            buffer->append(line);
            buffer->push_back('\n');
        },
        [buffer, shared](const VelmorRunnerEnding& ending) {
            (*shared)(Answer{parse(*buffer), *buffer, ending});
        });
    if (!started) {
        QTimer::singleShot(0, this, [shared] {
            VelmorRunnerEnding ending;
            ending.status = 127;
            ending.runnerLines = {std::string(VelmorRunnerEnding::kPrefix) + "REFUSED " +
                                  VelmorRunnerEnding::kNoRunner};
            (*shared)(Answer{std::nullopt, {}, ending});
        });
    }
    return started;
}

bool VelmorVerbs::refuseWord(const std::string& word, const Why& done) {
    if (passable(word)) return false;
    QTimer::singleShot(0, this, [done] { done(std::string(kBadWord)); });
    return true;
}

void VelmorVerbs::whyOnly(const std::vector<std::string>& args, Why done) {
    run(args, std::nullopt, [done = std::move(done)](Answer a) { done(a.why()); });
}

void VelmorVerbs::capture(const std::string& text, std::optional<std::string> hint,
                          std::function<void(Reply<nlohmann::json>)> done) {
    std::vector<std::string> args = {"capture"};
    if (hint) {
        args.push_back("--hint");
        args.push_back(*hint);
    }
    run(args, text, [done = std::move(done)](Answer a) {
        // Saved only when the runner says so and the run succeeded.
        if (a.ending.status == 0 && a.json && a.json->is_object()) {
            auto saved = flagOf(*a.json, "saved");
            if (saved && *saved) return done({*a.json, std::nullopt});
        }
        done(reason<nlohmann::json>(a, std::string("It could not be saved.")));
    });
}

void VelmorVerbs::report(const std::string& path, std::function<void(Reply<ReportText>)> done) {
    if (refuseWord(path, [done](auto why) { done({std::nullopt, why}); })) return;
    run({"reports", "show", path, "--json"}, std::nullopt, [path, done = std::move(done)](Answer a) {
        if (a.ending.status == 0 && a.json && a.json->is_object()) {
            if (auto token = textOf(*a.json, "token")) {
                ReportText r;
                r.path = path;
                r.token = *token;
                r.text = textOf(*a.json, "text").value_or("");
                r.state = textOf(*a.json, "state").value_or("");
                auto words = a.json->find("words_needed");
                r.wordsNeeded = words != a.json->end() && words->is_number()
                                    ? static_cast<std::int64_t>(words->get<double>())
                                    : 1;
                return done({r, std::nullopt});
            }
        }
        done(reason<ReportText>(a));
    });
}

void VelmorVerbs::record(const std::string& day, std::function<void(Reply<std::vector<VelmorEntry>>)> done) {
    if (refuseWord(day, [done](auto why) { done({std::nullopt, why}); })) return;
    run({"record", "show", day, "--json"}, std::nullopt, [done = std::move(done)](Answer a) {
        if (a.ending.status == 0 && a.json && a.json->is_object()) {
            auto entries = a.json->find("entries");
            if (entries != a.json->end() && entries->is_array()) {
                bool allObjects = true;
                for (const auto& e : *entries) allObjects = allObjects && e.is_object();
                if (allObjects) {
                    std::vector<VelmorEntry> out;
                    for (const auto& e : *entries) {
                        if (auto entry = VelmorEntry::fromJson(e)) out.push_back(*entry);
                    }
                    return done({out, std::nullopt});
                }
            }
        }
        done(reason<std::vector<VelmorEntry>>(a, std::string("The conversation could not be read.")));
    });
}

void VelmorVerbs::orders(std::function<void(Reply<std::vector<Order>>)> done) {
    run({"orders", "list", "--json"}, std::nullopt, [done = std::move(done)](Answer a) {
        if (a.ending.status == 0 && a.json && a.json->is_object()) {
            auto list = a.json->find("orders");
            if (list != a.json->end() && list->is_array()) {
                bool allObjects = true;
                for (const auto& o : *list) allObjects = allObjects && o.is_object();
                if (allObjects) {
                    std::vector<Order> out;
                    for (const auto& o : *list) {
                        auto line = textOf(o, "line");
                        auto sha = textOf(o, "sha256");
                        auto token = textOf(o, "token");
                        if (!line || !sha || !token) continue;
                        out.push_back({*line, *sha, flagOf(o, "recorded").value_or(false),
                                       flagOf(o, "left").value_or(false), *token});
                    }
                    return done({out, std::nullopt});
                }
            }
        }
        done(reason<std::vector<Order>>(a));
    });
}

void VelmorVerbs::manual(std::function<void(Reply<Manual>)> done) {
    run({"manual", "show", "--json"}, std::nullopt, [done = std::move(done)](Answer a) {
        if (a.ending.status == 0 && a.json && a.json->is_object()) {
            Manual m;
            m.recorded = textOf(*a.json, "recorded");
            m.now = textOf(*a.json, "now");
            m.same = flagOf(*a.json, "same").value_or(true);
            m.diff = textOf(*a.json, "diff").value_or("");
            return done({m, std::nullopt});
        }
        done(reason<Manual>(a));
    });
}

void VelmorVerbs::acceptManual(const std::string& sha, Why done) {
    if (refuseWord(sha, done)) return;
    whyOnly({"manual", "accept", sha}, std::move(done));
}

void VelmorVerbs::skills(std::function<void(Reply<std::vector<Skill>>)> done) {
    run({"skills", "list", "--json"}, std::nullopt, [done = std::move(done)](Answer a) {
        if (a.ending.status == 0 && a.json && a.json->is_array()) {
            bool allObjects = true;
            for (const auto& s : *a.json) allObjects = allObjects && s.is_object();
            if (allObjects) {
                std::vector<Skill> out;
                for (const auto& s : *a.json) {
                    if (auto name = textOf(s, "name"))
                        out.push_back({*name, textOf(s, "description").value_or("")});
                }
                return done({out, std::nullopt});
            }
        }
        done(reason<std::vector<Skill>>(a));
    });
}

void VelmorVerbs::importSkill(const std::string& text, std::function<void(Reply<PendingSkill>)> done) {
    run({"skills", "import"}, text, [this, done = std::move(done)](Answer a) {
        std::optional<std::string> name, token;
        if (a.ending.status == 0 && a.json && a.json->is_object()) {
            name = textOf(*a.json, "pending");
            token = textOf(*a.json, "token");
        }
        if (!name || !token)
            return done(reason<PendingSkill>(a, std::string("That skill could not be read.")));
        if (!passable(*name) || !passable(*token)) return done({std::nullopt, std::string(kBadWord)});
        PendingSkill pending{*name, textOf(*a.json, "description").value_or(""), *token, {}};
        // Shown by the token that bring-in sends, so the text read is the text brought in.
        run({"skills", "show", *token}, std::nullopt, [pending, done](Answer shown) mutable {
            if (shown.ending.status != 0) return done({std::nullopt, shown.why()});
            pending.text = shown.text;
            done({pending, std::nullopt});
        });
    });
}

void VelmorVerbs::bringSkill(const std::string& token, Why done) {
    if (refuseWord(token, done)) return;
    whyOnly({"skills", "bring", token}, std::move(done));
}

void VelmorVerbs::forget(const std::string& token, Why done) {
    if (refuseWord(token, done)) return;
    whyOnly({"record", "forget", token}, std::move(done));
}

void VelmorVerbs::undoReminder(const std::string& name, Why done) {
    if (refuseWord(name, done)) return;
    run({"scheduled", "off", name}, std::nullopt, [this, name, done = std::move(done)](Answer off) {
        if (off.ending.status != 0) return done(off.why());
        run({"scheduled", "remove", name}, std::nullopt, [this, done](Answer removed) {
            auto why = removed.why();
            if (m_reloadJobs)
                m_reloadJobs([done, why] { done(why); });
            else
                done(why);
        });
    });
}

}  // namespace velmor
