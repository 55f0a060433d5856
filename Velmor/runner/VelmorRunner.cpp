/*
 * Turns a verb and its words into a runner launch, or into a refusal shaped like a runner's own
 * ending. run() checks the installed files and the folder, has arguments() build the flags, reads
 * a key when route and verb need one, and hands over to start(), which looks up the runner again
 * and launches it. json() and setting() wrap run() and interpret what comes back. takes() keeps a
 * cached copy of the runner's text, which arguments() consults before it passes the engine flag.
 */
#include "Velmor/runner/VelmorRunner.h"

#include <sys/stat.h>
#include <QPointer>
#include <QTimer>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "Velmor/core/AppLog.h"
#include "Velmor/runner/VelmorRunHandle.h"
#include "Velmor/runner/VelmorRunnerFiles.h"
#include "shared/files/PrivateFiles.h"

namespace velmor {

namespace {

// Joins modification time and size into one string, so takes() can notice a changed file without
// reading it. A file of 1200 bytes changed at second 1700000000 plus 5 ns gives
// "1700000000.000000005 1200". A failed stat gives nullopt.
std::optional<std::string> fileStamp(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    char buf[96];
    std::snprintf(buf, sizeof buf, "%lld.%09ld %lld", static_cast<long long>(st.st_mtim.tv_sec),
                  st.st_mtim.tv_nsec, static_cast<long long>(st.st_size));
    return std::string(buf);
}

// stat follows symbolic links, so a link to a regular file counts, while a directory does not.
bool fileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

// Verbs that take the user's folder as the first word after the verb. run() refuses them while no
// folder is chosen.
const std::set<std::string>& VelmorRunner::folderVerbs() {
    static const std::set<std::string> verbs = {
        "check", "skill", "job",           "ledger", "summary", "scheduled", "setting", "history", "ask",
        "file",  "act",   "reminder-card", "record", "orders",  "skills",    "manual",  "reports", "capture"};
    return verbs;
}

// Verbs held back until the sweep is ready and the installed files match. All five are folder
// verbs and key verbs too, so a new one probably belongs in those sets as well.
const std::set<std::string>& VelmorRunner::runVerbs() {
    static const std::set<std::string> verbs = {"skill", "job", "ask", "file", "act"};
    return verbs;
}

// The run verbs plus "check-ai", which may need a key but passes without the sweep, file and
// folder checks.
const std::set<std::string>& VelmorRunner::keyVerbs() {
    static const std::set<std::string> verbs = {"skill", "job", "check-ai", "ask", "file", "act"};
    return verbs;
}

VelmorRunner::VelmorRunner(Deps deps, QObject* parent) : QObject(parent), m_deps(std::move(deps)) {}

VelmorRoute VelmorRunner::currentRoute() const {
    return m_deps.currentRoute ? m_deps.currentRoute() : VelmorRoute::ClaudeLogin;
}

std::optional<std::string> VelmorRunner::folderTop() const {
    return m_deps.folderTop ? m_deps.folderTop() : std::nullopt;
}

void VelmorRunner::log(const std::string& text) const {
    if (m_deps.log)
        m_deps.log(text);
    else
        appendAppLog(text);
}

// Imitates a run that ended at once. The same REFUSED line goes to onLine, errorText and
// runnerLines, so line("REFUSED") and note() find it as if the runner had printed it.
void VelmorRunner::refuse(const std::string& sentence, int status, RunnerLineCallback onLine,
                          RunnerDoneCallback onDone) {
    const std::string line = std::string(Ending::kPrefix) + "REFUSED " + sentence;
    // The zero timer puts the callbacks on a later turn, after run() has returned. With this
    // object as context, they are dropped if it is destroyed first.
    QTimer::singleShot(0, this, [line, status, onLine = std::move(onLine), onDone = std::move(onDone)] {
        if (onLine) onLine(line);
        Ending ending;
        ending.status = status;
        ending.errorText = line;
        ending.runnerLines = {line};
        if (onDone) onDone(ending);
    });
}

bool VelmorRunner::run(const Words& args, std::optional<std::string> input,
                       std::optional<VelmorRoute> givenRoute, bool /*keepInput*/, RunnerLineCallback onLine,
                       RunnerDoneCallback onDone, std::shared_ptr<VelmorRunHandle> handle) {
    const VelmorRoute route = givenRoute ? *givenRoute : currentRoute();
    Words argv = {"--backend", rawValue(route)};
    auto& files = *m_deps.files;
    if (!files.installed()) return false;
    auto location = files.runnerLocation();
    if (!location) return false;
    if (args.empty()) return false;

    const std::string& verb = args.front();
    // The checks run in a fixed order (sweep, differing files, folder), and the first that fails
    // picks the sentence. Status 3 is the number statusOf() also gives for a REFUSED line.
    if (runVerbs().count(verb) && !files.sweepReady()) {
        log("Velmor runner: " + verb + " not started: the helper's sweep is " +
            (files.sweepPresent() ? "not runnable" : "missing"));
        refuse(kUpdateFirst, 3, std::move(onLine), std::move(onDone));
        return true;
    }
    if (runVerbs().count(verb)) {
        // Asked for run verbs only, so "setting" or "history" still works while the files differ.
        if (auto reason = files.filesDiffer()) {
            log("Velmor runner: " + verb + " not started: " + *reason);
            refuse(kUpdateFirst, 3, std::move(onLine), std::move(onDone));
            return true;
        }
    }
    if (folderVerbs().count(verb) && !folderTop()) {
        log("Velmor runner: " + verb + " not started: no Velmor folder chosen");
        refuse(kChooseFolder, 3, std::move(onLine), std::move(onDone));
        return true;
    }

    // The callbacks have not been moved yet, so returning false here keeps the promise that
    // nothing will be called back.
    auto rest = arguments(args, route);
    if (!rest) return false;

    const auto provider = routeProvider(route);
    // Both conditions count: "setting" on a key route runs without touching the keyring, and so
    // does "ask" on a login route.
    if (provider && keyVerbs().count(verb)) {
        if (!m_deps.readKey) {
            log("Velmor runner: " + verb + " not started: no keyring answered");
            refuse("No keyring answered, so Velmor cannot read the key for " + routeTitle(route) +
                       ". Unlock your keyring, or pick a route without a key.",
                   3, std::move(onLine), std::move(onDone));
            return true;
        }
        // The key may arrive after this object is gone. The QPointer is then null, and neither
        // callback is called.
        QPointer<VelmorRunner> self(this);
        // The lambda moves argv and the callbacks out when it runs, so the key reader must answer
        // once and no more.
        m_deps.readKey(*provider, [self, argv, rest = *rest, input = std::move(input), verb, route, handle,
                                   onLine = std::move(onLine),
                                   onDone = std::move(onDone)](VelmorKeyRead read) mutable {
            if (!self) return;
            // The two keyring failures are told apart before the key is looked at. Otherwise a
            // keyring that stayed locked would be reported as having no key, and the user would be
            // asked to paste one again.
            if (read.noKeyring) {
                self->log("Velmor runner: " + verb + " not started: no keyring answered");
                self->refuse("No keyring answered, so Velmor cannot read the key for " + routeTitle(route) +
                                 ". Unlock your keyring, or pick a route without a key.",
                             3, std::move(onLine), std::move(onDone));
                return;
            }
            if (read.notOpened) {
                self->log("Velmor runner: " + verb + " not started: the keyring did not open");
                self->refuse("Your keyring did not open, so Velmor cannot read the key for " +
                                 routeTitle(route) +
                                 ". Your saved key is untouched; unlock your keyring and try again.",
                             3, std::move(onLine), std::move(onDone));
                return;
            }
            if (!read.key || read.key->empty()) {
                self->log("Velmor runner: " + verb + " not started: no key kept for " + rawValue(route));
                self->refuse("No key for " + routeTitle(route) + " yet. Paste one in Settings, Your AI.", 3,
                             std::move(onLine), std::move(onDone));
                return;
            }
            // The flag stands right after the route and before the other flags. The key itself
            // travels on standard input and stays out of the argument vector.
            argv.push_back("--key-stdin");
            argv.insert(argv.end(), rest.begin(), rest.end());
            // The newline ends the key's line, and the caller's input follows unchanged: key "K"
            // with input "hi" becomes "K", a newline, then "hi". Without input the key line is all
            // that is sent.
            std::string bytes = *read.key + "\n";
            if (input) bytes += *input;
            self->start(std::move(argv), std::move(bytes), verb, std::move(onLine), std::move(onDone),
                        handle);
        });
        return true;
    }
    argv.insert(argv.end(), rest->begin(), rest->end());
    // Launching happens on a later turn, so no callback can come before run() returns, whatever
    // the launcher does.
    QPointer<VelmorRunner> self(this);
    QTimer::singleShot(0, this,
                       [self, argv = std::move(argv), input = std::move(input), verb, handle,
                        onLine = std::move(onLine), onDone = std::move(onDone)]() mutable {
                           if (self)
                               self->start(std::move(argv), std::move(input), verb, std::move(onLine),
                                           std::move(onDone), handle);
                       });
    return true;
}

// Last step of both paths through run(). The runner's path is asked for again because time has
// passed since run() checked it. run() has already returned true by now, so a missing runner must
// be reported through refuse(), with 127, the status for a program that was not started.
void VelmorRunner::start(Words argv, std::optional<std::string> input, const std::string& verb,
                         RunnerLineCallback onLine, RunnerDoneCallback onDone,
                         std::shared_ptr<VelmorRunHandle> handle) {
    auto location = m_deps.files->runnerLocation();
    if (!location) {
        refuse(VelmorRunnerEnding::kNoRunner, 127, std::move(onLine), std::move(onDone));
        return;
    }
    // The path leads the vector as well as being passed by itself as the program.
    Words full = {*location};
    full.insert(full.end(), argv.begin(), argv.end());
    // foldForWindow acts as well as answers, so it stands last in the condition and is called for
    // "terminal" alone. onDone is wrapped only when something did fold, and the unfolding comes
    // before the caller hears of the failure.
    if (verb == "terminal" && m_deps.foldForWindow && m_deps.foldForWindow()) {
        onDone = [unfold = m_deps.unfold, onDone = std::move(onDone)](const VelmorRunnerEnding& ending) {
            if (ending.status != 0 && unfold) unfold();
            if (onDone) onDone(ending);
        };
    }
    // Owns everything the launch needs and does not capture this object, so writeDay can call it
    // after start() has returned. It moves its contents out and is good for one call.
    auto launch = [start = m_deps.launch, program = *location, full = std::move(full),
                   input = std::move(input), handle, onLine = std::move(onLine),
                   onDone = std::move(onDone)]() mutable {
        if (start) {
            start(program, full, std::move(input), std::move(onLine), std::move(onDone), handle);
        } else {
            RunnerProcess::launch(program, full, std::move(input), std::move(onLine), std::move(onDone),
                                  handle);
        }
    };
    // The launch is handed over, not made here: a skill or job starts only when writeDay calls its
    // argument.
    if ((verb == "skill" || verb == "job") && m_deps.writeDay) {
        m_deps.writeDay(std::move(launch));
    } else {
        launch();
    }
}

// Builds the words in the order model, budget, grants, engine, verb, folder, then the caller's
// remaining words. With no plug-ins, no engine and folder "/home/u/V", {"ask", "x"} becomes
// {"ask", "/home/u/V", "x"}. A folder verb without a folder gives nullopt, which run() turns into
// false.
std::optional<VelmorRunner::Words> VelmorRunner::arguments(const Words& args, VelmorRoute route) {
    if (args.empty()) return std::nullopt;
    Words out;
    if (m_deps.modelFor) {
        if (auto model = m_deps.modelFor(args, route)) {
            out.push_back("--model");
            out.push_back(*model);
        }
    }
    const std::string& verb = args.front();
    if (m_deps.budgetFlags) {
        auto flags = m_deps.budgetFlags(verb, route);
        out.insert(out.end(), flags.begin(), flags.end());
    }
    // The flag is added when the bundled engine has an AGENTS.md and the runner's text names
    // "--engine", so a runner that does not mention the flag is not given it. Both branches below
    // call this before adding the verb, which keeps flags ahead of it.
    auto engineFlags = [&] {
        auto engine = m_deps.files->bundledEngine();
        if (engine && fileExists(*engine + "/AGENTS.md") && takes("--engine")) {
            out.push_back("--engine");
            out.push_back(*engine);
        }
    };
    if (folderVerbs().count(verb)) {
        auto top = folderTop();
        if (!top) return std::nullopt;
        if (m_deps.grantFlags) {
            auto flags = m_deps.grantFlags();
            out.insert(out.end(), flags.begin(), flags.end());
        }
        engineFlags();
        out.push_back(verb);
        out.push_back(*top);
    } else {
        engineFlags();
        out.push_back(verb);
    }
    // Skips the verb, already placed above. The empty check at the top makes begin() + 1 valid.
    out.insert(out.end(), args.begin() + 1, args.end());
    return out;
}

bool VelmorRunner::takes(const std::string& word) {
    // The steady clock does not jump when the system time is changed, so the one-second limit
    // below holds.
    const double now =
        m_deps.monotonicSeconds
            ? m_deps.monotonicSeconds()
            : std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    auto& files = *m_deps.files;
    // A new place count means the runner files were placed again. Zeroing the time makes the
    // freshness test fail, so the files are looked at now.
    if (files.placeCount() != m_seenPlaceCount) {
        m_seenPlaceCount = files.placeCount();
        m_scriptLookedAt = 0;
    }
    auto location = files.runnerLocation();
    // After a look at 10.0, a call at 10.8 answers from the cache and one at 11.5 looks again. A
    // changed path also ends freshness.
    const bool fresh =
        m_scriptLookedAt > 0 && now - m_scriptLookedAt <= 1.0 && location == m_scriptLookedPath;
    if (!fresh) {
        auto runnerStamp = location ? fileStamp(*location) : std::nullopt;
        if (!location || !runnerStamp) {
            // Leaves no valid look behind, so the next call tries again without waiting out the
            // second.
            m_scriptLookedAt = 0;
            return false;
        }
        m_scriptLookedAt = now;
        m_scriptLookedPath = location;
        const std::string companion = parentDir(*location) + "/" + VelmorRunnerFiles::kCompanion;
        auto companionStamp = fileStamp(companion);
        // An absent companion counts as "0 0", so its arrival or removal changes the stamp just as
        // an edit does.
        const std::string stamp =
            *location + " " + *runnerStamp + "|" + companion + " " + companionStamp.value_or("0 0");
        // An expired second costs two stat calls. The texts are read again only when the stamp has
        // changed.
        if (stamp != m_scriptStamp) {
            m_scriptStamp = stamp;
            m_scriptText = readFileLimited(*location, 16 * 1024 * 1024).valueOr(std::string());
            if (companionStamp) {
                m_scriptText += "\n" + readFileLimited(companion, 16 * 1024 * 1024).valueOr(std::string());
            }
        }
    }
    // The quotes are part of the search, so "--engine" is not found inside a longer quoted word
    // such as "--engine-dir".
    return m_scriptText.find("\"" + word + "\"") != std::string::npos;
}

// Text before the first brace is skipped, and anything but whitespace after the object makes the
// parse fail. So `ok {"a":1}` gives the object and `{"a":1} ok` gives nullopt. Exceptions are off:
// a failed parse yields a discarded value, which is not an object.
std::optional<nlohmann::json> VelmorRunner::objectFrom(const std::string& text) {
    auto brace = text.find('{');
    if (brace == std::string::npos) return std::nullopt;
    auto value = nlohmann::json::parse(text.begin() + std::ptrdiff_t(brace), text.end(), nullptr, false);
    if (!value.is_object()) return std::nullopt;
    return value;
}

bool VelmorRunner::json(const Words& args, std::optional<VelmorRoute> route, JsonDone done) {
    // Standard output only: the runner's status lines come on standard error, and two pipes keep
    // no order between them, so a status line must never be able to land inside the answer.
    auto text = std::make_shared<std::string>();
    // Both callbacks hold the buffer through the shared pointer, so it outlives this call. After a
    // refusal the one line carries the prefix and is skipped, so done gets no object, just the
    // ending.
    return run(
        args, std::nullopt, route, false,
        [text](const std::string& line) {
            if (line.compare(0, Ending::kPrefix.size(), Ending::kPrefix) == 0) return;
            text->append(line);
            text->push_back('\n');
        },
        [text, done = std::move(done)](const Ending& ending) {
            if (done) done(objectFrom(*text), ending);
        });
}

VelmorSettingResult VelmorRunner::settingResult(const Ending& ending) {
    if (ending.status != 0) {
        std::optional<std::string> text;
        // The last prefixed line wins and loses the prefix alone, so its word, such as REFUSED,
        // stays in the text. note() steps in when no line has the prefix.
        for (auto it = ending.runnerLines.rbegin(); it != ending.runnerLines.rend(); ++it) {
            if (it->compare(0, Ending::kPrefix.size(), Ending::kPrefix) == 0) {
                text = it->substr(Ending::kPrefix.size());
                break;
            }
        }
        if (!text) text = ending.note();
        if (!text) text = "The settings could not be saved.";
        return VelmorSettingResult::failed(Ending::shown(*text));
    }
    // Status 0 is not enough for success: the runner must also say QUEUED or end its last SETTING
    // line with "written". QUEUED is tested first, so a waiting write is not reported as done.
    if (ending.line("QUEUED")) return VelmorSettingResult::queued();
    auto setting = ending.line("SETTING");
    const std::string tail = "written";
    // The length test comes first because the unsigned subtraction would wrap on a shorter text.
    if (setting && setting->size() >= tail.size() &&
        setting->compare(setting->size() - tail.size(), tail.size(), tail) == 0) {
        return VelmorSettingResult::written();
    }
    return VelmorSettingResult::failed("The runner did not confirm the setting write.");
}

// Accepts two file names and a JSON object. done can be called before this returns, when the input
// is rejected or run() gives false.
void VelmorRunner::setting(const std::string& fileName, const nlohmann::json& object,
                           std::optional<std::string> formatted,
                           std::function<void(VelmorSettingResult)> done) {
    std::string text;
    bool ok = (fileName == "config.json" || fileName == "jobs.json") && object.is_object();
    if (ok) {
        try {
            // dump() throws when a string is not valid UTF-8. The object is dumped even when
            // formatted text is given, so that check still applies.
            text = object.dump();
        } catch (const nlohmann::json::exception&) {
            ok = false;
        }
    }
    if (!ok) {
        done(VelmorSettingResult::failed("The new settings are not one JSON object."));
        return;
    }
    // done is needed in two places, the run's callback and the line after run(). Just one of them
    // fires, since run() returning false means no callback will come.
    auto shared = std::make_shared<std::function<void(VelmorSettingResult)>>(std::move(done));
    const bool started = run(
        {"setting", fileName}, formatted ? std::move(*formatted) : std::move(text), std::nullopt, false,
        [](const std::string&) {}, [shared](const Ending& ending) { (*shared)(settingResult(ending)); });
    if (!started) (*shared)(VelmorSettingResult::failed(VelmorRunnerEnding::kNoRunner));
}

}  // namespace velmor
