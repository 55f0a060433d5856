/*
 * Keeps the state behind the choice of AI route: the chosen route, the last check of each route,
 * the last four characters of kept keys, and the progress of an install or login. Requests start a
 * run or a keyring call and return at once; the answer comes in a callback that updates the
 * members and emits changed(). Those callbacks hold a QPointer, since the object may be gone by
 * the time they run. The route and the last-four map are also written to the settings, and m_busy
 * lets one install or login run at a time. The key itself goes to the key store and is not a
 * member here.
 */
#include "Velmor/runner/VelmorAI.h"

#include <QPointer>
#include <QRegularExpression>
#include <QStringList>
#include <QVariantMap>
#include <nlohmann/json.hpp>

#include "Velmor/core/AppLog.h"
#include "Velmor/core/SettingsKeys.h"
#include "Velmor/runner/VelmorKeyStore.h"
#include "Velmor/runner/VelmorRunner.h"
#include "Velmor/runner/VelmorRunnerFiles.h"

namespace velmor {

namespace {

// A field of another type counts as absent, so {"state": 3} gives nullopt where a plain get would
// throw.
std::optional<std::string> textOf(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// The search resumes after the inserted text, so a replacement that contains the searched words is
// not replaced again. The searched text must not be empty: an empty one matches everywhere and the
// loop would not end.
void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

}  // namespace

VelmorAI::VelmorAI(QSettings& settings, VelmorRunner& runner, VelmorKeyStore& keys,
                   std::function<void(const std::string&)> log, QObject* parent)
    : QObject(parent), m_settings(settings), m_runner(runner), m_keys(keys), m_log(std::move(log)) {
    if (!m_log) m_log = [](const std::string& text) { appendAppLog(text); };
    const QVariant four = m_settings.value(defaults::kKeyLastFour);
    if (four.typeId() == QMetaType::QVariantMap) {
        const QVariantMap map = four.toMap();
        // The stored map is taken whole or not at all: one value that is not a string leaves
        // m_lastFour empty, and key routes then count as having no key.
        bool allText = true;
        for (auto it = map.begin(); it != map.end(); ++it)
            allText = allText && it->typeId() == QMetaType::QString;
        if (allText) {
            for (auto it = map.begin(); it != map.end(); ++it) {
                m_lastFour[it.key().toStdString()] = it->toString().toStdString();
            }
        }
    }
    const std::string stored = m_settings.value(defaults::kRoute).toString().toStdString();
    auto route = routeFromRaw(stored);
    // An unknown or absent stored route gives the Claude login, without a message and without
    // writing the setting.
    if (!route) {
        m_route = VelmorRoute::ClaudeLogin;
    } else if (routeProgram(*route) == "claude") {
        m_route = *route;
    } else {
        // The stored route belongs to a program that is switched off. The replacement is the first
        // Claude route, in the order of kAllRoutes, that is also in the stored offered list; if
        // none is, the Claude login stays.
        std::vector<VelmorRoute> offered;
        for (const QString& raw : m_settings.value(defaults::kOfferedRoutes).toStringList()) {
            if (auto r = routeFromRaw(raw.toStdString())) offered.push_back(*r);
        }
        m_route = VelmorRoute::ClaudeLogin;
        for (auto r : kAllRoutes) {
            if (routeProgram(r) == "claude" &&
                std::find(offered.begin(), offered.end(), r) != offered.end()) {
                m_route = r;
                break;
            }
        }
        m_fellBack =
            "ChatGPT is switched off in Velmor for now, so Velmor uses " + routeTitle(m_route) + " instead.";
        // Saved at once, so the next start reads a usable route and does not fall back again.
        m_settings.setValue(defaults::kRoute, QString::fromStdString(rawValue(m_route)));
        m_log("Velmor AI: " + stored + " is switched off (codexOn); route " + rawValue(m_route));
    }
}

// Passing nullopt clears the sentence. Listeners hear changed() either way.
void VelmorAI::setProblem(std::optional<std::string> problem) {
    m_problem = std::move(problem);
    emit changed();
}

void VelmorAI::setRoute(VelmorRoute route) {
    const VelmorRoute previous = m_route;
    m_route = route;
    if (routeProgram(route) == "codex") {
        // A switched-off route is undone; the steps run again for the route it replaced.
        m_route = previous;
        route = previous;
    }
    // The steps from here on also run when the route did not change, whether it was picked again
    // or a switched-off one was undone. m_route is settled before the two hooks, so whatever they
    // read from this object is the final choice.
    m_settings.setValue(defaults::kRoute, QString::fromStdString(rawValue(route)));
    if (m_budgetRouteChanged) m_budgetRouteChanged();
    if (m_modelsRefresh) m_modelsRefresh();
    m_log("Velmor AI: route " + rawValue(route));
    emit changed();
    if (route == previous) return;
    auto it = m_checks.find(route);
    // "kept" means checkRoutes() put this check off until the route was picked, which has now
    // happened. A result from a real check is left as it stands.
    if (it != m_checks.end() && it->second.state == "kept") check(route);
}

void VelmorAI::setCheck(VelmorRoute route, Check c) {
    m_checks[route] = std::move(c);
    emit changed();
}

bool VelmorAI::hasKey(VelmorRoute route) const {
    auto provider = routeProvider(route);
    // Answered from the remembered last four, without asking the keyring. A route with no provider
    // has no key.
    return provider && m_lastFour.count(*provider);
}

void VelmorAI::check(VelmorRoute route) {
    // Ends here without starting a run, so a key route must have its last four recorded before
    // check() is called, as saveKey() does.
    if (routeNeedsKey(route) && !hasKey(route)) {
        setCheck(route, {"no-key", "No key yet. Paste one below."});
        return;
    }
    QPointer<VelmorAI> self(this);
    const bool started =
        m_runner.json({"check-ai"}, route, [self, route](const auto& object, const auto& ending) {
            if (!self) return;
            if (object) {
                self->setCheck(
                    route, {textOf(*object, "state").value_or("?"), textOf(*object, "line").value_or("")});
                return;
            }
            std::string text = ending.errorText;
            std::string refused;
            std::size_t start = 0;
            // Looks through the error text line by line and keeps the last line that contains
            // REFUSED. For "starting", "REFUSED no key", "done" it picks the middle one; with no
            // such line the whole text is shown. A trailing newline costs one more pass over an
            // empty piece, which then finds no newline and ends the loop.
            while (start <= text.size()) {
                auto feed = text.find('\n', start);
                auto piece = text.substr(start, feed == std::string::npos ? std::string::npos : feed - start);
                if (piece.find("REFUSED") != std::string::npos) refused = piece;
                if (feed == std::string::npos) break;
                start = feed + 1;
            }
            self->setCheck(route, {"refused", plain(refused.empty() ? text : refused)});
        });
    if (!started)
        setCheck(route, {"no-helper", "The helper is not installed. Install it first (The helper)."});
}

// Clears the problem sentence as well, which checkRoutes() alone leaves in place; install() relies
// on that difference.
void VelmorAI::checkAll() {
    m_problem.reset();
    emit changed();
    checkRoutes();
}

void VelmorAI::checkRoutes() {
    for (auto route : kAllRoutes) {
        if (routeProgram(route) == "codex") continue;
        // Routes without a key and the current route are checked for real. Another key route with
        // a kept key is only marked "kept", and one without a key goes to check(), which answers
        // "no-key" without a run.
        if (!routeNeedsKey(route) || route == m_route) {
            check(route);
            continue;
        }
        // The dereference relies on every route that needs a key having a provider.
        auto four = m_lastFour.find(*routeProvider(route));
        if (four == m_lastFour.end()) {
            check(route);
        } else {
            setCheck(route, {"kept", "The key ending " + four->second +
                                         " is kept. It is checked when you pick this one."});
        }
    }
}

// Writes the whole map each time, so a removed provider disappears from the settings too. The
// values go in as QString because the constructor accepts no other type.
void VelmorAI::keepFour() {
    QVariantMap map;
    for (const auto& [provider, four] : m_lastFour) {
        map.insert(QString::fromStdString(provider), QString::fromStdString(four));
    }
    m_settings.setValue(defaults::kKeyLastFour, map);
}

void VelmorAI::saveKey(const std::string& pasted, VelmorRoute route) {
    auto provider = routeProvider(route);
    if (!provider) return;
    // Trimmed before the shape test, so a newline or space copied along with the key does not
    // cause a refusal.
    const std::string key = QString::fromStdString(pasted).trimmed().toStdString();
    if (key.empty()) {
        setProblem("Paste the key first.");
        return;
    }
    // Between 8 and 512 printable ASCII characters with no space: "abcd efgh" fails on its space
    // and "abcdefg" on its length of 7. The lower bound also makes taking the last four characters
    // below valid.
    static const QRegularExpression shape(QStringLiteral("^[\\x21-\\x7e]{8,512}$"));
    if (!shape.match(QString::fromStdString(key)).hasMatch()) {
        setProblem(
            "That does not look like a key: one line, no spaces. Copy it again from the provider's page, the "
            "whole line.");
        return;
    }
    QPointer<VelmorAI> self(this);
    const std::string four = key.substr(key.size() - 4);
    m_keys.save(
        *provider, key, [self, provider = *provider, four, route](VelmorKeyStore::SaveOutcome outcome) {
            if (!self) return;
            if (outcome == VelmorKeyStore::SaveOutcome::NoKeyring) {
                self->setProblem(
                    "No keyring answered, so the key was not kept anywhere. Set up or unlock your keyring, "
                    "then try again.");
                return;
            }
            if (outcome != VelmorKeyStore::SaveOutcome::Kept) {
                self->setProblem("Your keyring did not keep the key. Try again.");
                return;
            }
            // Recorded only after the keyring reported the key as kept. It must precede check(),
            // which would otherwise find no key and answer "no-key".
            self->m_lastFour[provider] = four;
            self->keepFour();
            self->m_problem.reset();
            emit self->changed();
            self->check(route);
        });
}

void VelmorAI::removeKey(VelmorRoute route) {
    auto provider = routeProvider(route);
    if (!provider) return;
    QPointer<VelmorAI> self(this);
    setProblem(std::nullopt);
    // The last four go only once the keyring has let go of the key: until then runs still use it.
    m_keys.remove(*provider, [self, route, provider = *provider](bool removed) {
        if (!self) return;
        if (!removed) {
            self->setProblem("Your keyring did not remove the key. Try again.");
            return;
        }
        self->m_lastFour.erase(provider);
        self->keepFour();
        emit self->changed();
        // With the last four gone, a route that needs a key comes out of this as "no-key" without
        // a run.
        self->check(route);
    });
}

// Asks the runner what an install would do, without doing it. If no object or no command comes
// back, an earlier line for the program stays. A command C with a page P is shown as "C  (from
// P)".
void VelmorAI::planInstall(const std::string& program) {
    QPointer<VelmorAI> self(this);
    m_runner.json({"install", program, "--dry-run"}, VelmorRoute::ClaudeLogin,
                  [self, program](const auto& object, const auto&) {
                      if (!self || !object) return;
                      auto command = textOf(*object, "command");
                      if (!command) return;
                      std::string line = *command;
                      if (auto page = textOf(*object, "page")) line += "  (from " + *page + ")";
                      self->m_installLine[program] = line;
                      emit self->changed();
                  });
}

// Picks the most specific reason at hand: the runner's REFUSED line, then the ending's note, then
// the caller's own sentence.
std::string VelmorAI::failure(const VelmorRunnerEnding& ending, const char* lastResort) const {
    if (auto refused = ending.line("REFUSED")) return plain(VelmorRunnerEnding::shown(*refused));
    if (auto note = ending.note()) return *note;
    return lastResort;
}

void VelmorAI::take(const std::string& line) {
    std::string text = line;
    if (text.compare(0, VelmorRunnerEnding::kPrefix.size(), VelmorRunnerEnding::kPrefix) == 0) {
        text.erase(0, VelmorRunnerEnding::kPrefix.size());
    }
    // Lines that begin as JSON objects are meant for code and are not shown.
    if (!text.empty() && text.front() == '{') return;
    m_output.push_back(text);
    // Keeps the newest four lines: a fifth makes the size 5, and the one oldest is erased.
    if (m_output.size() > 4) m_output.erase(m_output.begin(), m_output.end() - 4);
    emit changed();
}

void VelmorAI::install(const std::string& program) {
    if (m_busy) return;
    // Set before the run starts, so a second install() or login() returns at once until the ending
    // resets it.
    m_busy = std::string("Installing ") + (program == "codex" ? "Codex" : "Claude Code") + "\xE2\x80\xA6";
    m_output.clear();
    m_problem.reset();
    emit changed();
    QPointer<VelmorAI> self(this);
    const bool started = m_runner.run(
        {"install", program}, std::nullopt, VelmorRoute::ClaudeLogin, false,
        [self](const std::string& line) {
            if (self) self->take(line);
        },
        [self](const VelmorRunnerEnding& ending) {
            if (!self) return;
            self->m_busy.reset();
            if (ending.status != 0) self->m_problem = self->failure(ending, "Installing did not work.");
            emit self->changed();
            // The install's own sentence stays until the person checks again.
            self->checkRoutes();
        });
    // A run that did not start is cleaned up here, or m_busy would block later installs and
    // logins.
    if (!started) {
        m_busy.reset();
        setProblem(VelmorRunner::kHelperMissing);
    }
}

void VelmorAI::login(VelmorRoute route) {
    // Routes that use a key have nothing to sign in to; their way in is saveKey().
    if (m_busy || routeNeedsKey(route)) return;
    m_busy = std::string("Signing in: your browser opens ") +
             (route == VelmorRoute::CodexLogin ? "OpenAI's" : "Anthropic's") + " page\xE2\x80\xA6";
    m_output.clear();
    emit changed();
    QPointer<VelmorAI> self(this);
    const bool started = m_runner.run(
        {"login"}, std::nullopt, route, false,
        [self](const std::string& line) {
            if (self) self->take(line);
        },
        [self, route](const VelmorRunnerEnding& ending) {
            if (!self) return;
            // Reset before changed() goes out, so listeners already see the login as finished. The
            // check that follows shows whether it worked.
            self->m_busy.reset();
            if (ending.status != 0) self->m_problem = self->failure(ending, "Not logged in yet. Try again.");
            emit self->changed();
            self->check(route);
        });
    if (!started) {
        m_busy.reset();
        setProblem(VelmorRunner::kHelperMissing);
    }
}

std::string VelmorAI::plain(const std::string& given) {
    std::string text = QString::fromStdString(given).trimmed().toStdString();
    // Each lead is removed at most once and in this order, so "velmor-runner: REFUSED no key"
    // loses both and leaves "no key".
    for (const char* lead : {"velmor-runner: ", "REFUSED ", "NOT-READY "}) {
        const std::string l = lead;
        if (text.compare(0, l.size(), l) == 0) text.erase(0, l.size());
    }
    const std::pair<const char*, const char*> routes[] = {{"openrouter", "An OpenRouter key"},
                                                          {"anthropic-key", "An Anthropic key"},
                                                          {"openai-key", "An OpenAI key"}};
    // The runner speaks of a command-line option, the person sees a list of choices. "the app
    // passes --backend openrouter for it" becomes "pick “An OpenRouter key” above for it".
    for (const auto& [raw, title] : routes) {
        replaceAll(text, std::string("the app passes --backend ") + raw + " for it",
                   std::string("pick \xE2\x80\x9C") + title + "\xE2\x80\x9D above for it");
    }
    // Tested last, because a text made up of nothing but a lead is empty only after the stripping.
    if (text.empty()) return "The helper said no, with no reason given.";
    return upperFirst(text);
}

}  // namespace velmor
