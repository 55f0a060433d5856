/*
 * Keeps a copy of the settings object in memory and serves typed lookups from it, with grant keys
 * answered by the grants object instead. Edits go through change() to the file writer, and
 * reload() then refreshes the copy and raises the revision, so listeners redraw from one signal.
 * The problem line is shared by reading and writing, which is why reload() remembers the text it
 * put there itself.
 */
#include "Velmor/folder/VelmorConfig.h"

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include <QPointer>
#include <QTimer>

#include "Velmor/core/AppLog.h"
#include "Velmor/core/ConfigFileAccess.h"
#include "Velmor/core/GrantsAccess.h"
#include "Velmor/folder/VelmorFolder.h"

namespace velmor {
namespace {

using nlohmann::json;

constexpr const char* kUnreadableTail = ". Settings shows the engine's defaults until it is fixed.";

// Gives a string without its JSON quotes and anything else as compact JSON. The replace handler
// keeps dump() from throwing on invalid UTF-8 inside a nested value.
std::string plainText(const json& value) {
    if (value.is_string()) return value.get<std::string>();
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

// Each row runs key, label, default, lowest, highest, advice: now_max_lines is 64 by default,
// within 20 to 400.
const std::vector<VelmorConfig::Limit>& VelmorConfig::limitDefaults() {
    static const std::vector<Limit> rows = {
        {"now_max_lines", "Lines in now.md", 64, 20, 400,
         "The one page you read first. Longer than this and nobody reads it."},
        {"need_max_age_days", "Days before a waiting item counts as stale", 3, 1, 60,
         "How old a \"checked\" date may be before the check complains."},
        {"domain_max_notes", "Notes per life area", 12, 3, 200,
         "Past this, the oldest roll into the area's facts."},
        {"domain_max_facts", "Facts per life area", 20, 5, 400, "The most lines an area's facts list keeps."},
        {"repos_depth", "Folders down to look for projects", 3, 1, 8,
         "How deep Velmor looks inside each project folder for a repo."},
    };
    return rows;
}

VelmorConfig::VelmorConfig(VelmorFolder* folder, ConfigFileAccess* files, GrantsAccess* grants,
                           QObject* parent)
    : QObject(parent),
      m_folder(folder),
      m_files(files),
      m_grants(grants),
      m_values(std::make_unique<json>(json::object())) {
    // Runs once control is back in the event loop, so the values are an empty object until then,
    // and a listener connected right after construction still gets the first signals.
    QTimer::singleShot(0, this, &VelmorConfig::reload);
}

// Defined here because the header only forward-declares json, and unique_ptr needs the full type
// to delete it.
VelmorConfig::~VelmorConfig() = default;

std::optional<std::string> VelmorConfig::file() const {
    if (m_folder->isDemo()) return std::nullopt;
    auto data = m_folder->data();
    if (!data) return std::nullopt;
    return *data + "/config.json";
}

void VelmorConfig::setProblem(std::optional<std::string> problem) {
    if (problem == m_problem) return;
    m_problem = std::move(problem);
    emit problemChanged();
}

void VelmorConfig::setSavedLine(std::optional<std::string> line) {
    if (line == m_savedLine) return;
    m_savedLine = std::move(line);
    emit savedLineChanged();
}

// Counts reloads, not differences: the signal goes out even when the values came back the same.
void VelmorConfig::bump() {
    ++m_revision;
    emit revisionChanged(m_revision);
}

void VelmorConfig::reload() {
    const auto path = file();
    if (path) {
        auto got = m_files->read(*path);
        // A file that does not exist is no problem and reads as an empty object; any other read
        // error empties the values and shows its message.
        if (!got && got.status().code() != Status::Code::NotFound) {
            m_unreadable = got.status().message() + kUnreadableTail;
            setProblem(m_unreadable);
            *m_values = json::object();
            bump();
            return;
        }
    }
    // Clears only the line an earlier reload set. A refusal or failed write has a different text
    // and stays visible through the reloads that follow it.
    if (m_problem && m_problem == m_unreadable) setProblem(std::nullopt);
    m_unreadable.reset();
    std::optional<json> seen;
    if (path) seen = m_files->visible(*path);
    *m_values = seen && seen->is_object() ? std::move(*seen) : json::object();
    if (path && !m_files->isPending(*path)) setSavedLine(std::nullopt);
    bump();
}

// With a grants object, a grant key never falls back to the file, so what config.json says about
// it has no effect here.
std::optional<json> VelmorConfig::entry(const std::string& key) const {
    if (m_grants && m_grants->isGrantKey(key)) return m_grants->value(key);
    auto it = m_values->find(key);
    if (it == m_values->end()) return std::nullopt;
    return *it;
}

// Accepts true, false, 1 and 0 (also 1.0 and 0.0); 2 or the string "true" counts as not set.
std::optional<bool> VelmorConfig::boolValue(const std::string& key) const {
    auto e = entry(key);
    if (!e) return std::nullopt;
    if (e->is_boolean()) return e->get<bool>();
    if (e->is_number()) {
        double d = e->get<double>();
        if (d == 1) return true;
        if (d == 0) return false;
    }
    return std::nullopt;
}

std::optional<long long> VelmorConfig::intValue(const std::string& key) const {
    auto e = entry(key);
    if (!e) return std::nullopt;
    if (e->is_boolean()) return e->get<bool>() ? 1 : 0;
    // An unsigned value past the largest signed one is out of range, not a negative number.
    if (e->is_number_unsigned()) {
        const auto u = e->get<unsigned long long>();
        if (u > static_cast<unsigned long long>(std::numeric_limits<long long>::max())) return std::nullopt;
        return static_cast<long long>(u);
    }
    // This test is also true for unsigned numbers, so the unsigned case has to come before it.
    if (e->is_number_integer()) return e->get<long long>();
    if (e->is_number_float()) {
        // Drops the fraction toward zero: 3.9 gives 3 and -3.9 gives -3.
        double d = std::trunc(e->get<double>());
        // As a double the largest long long rounds up to 2^63, one past the range, hence >= at the
        // top; the smallest, -2^63, is exact and allowed.
        if (!std::isfinite(d) || d < static_cast<double>(std::numeric_limits<long long>::min()) ||
            d >= static_cast<double>(std::numeric_limits<long long>::max())) {
            return std::nullopt;
        }
        return static_cast<long long>(d);
    }
    return std::nullopt;
}

void VelmorConfig::set(const std::string& key, const std::optional<json>& value) {
    if (!file()) {
        setProblem(kNoFolder);
        return;
    }
    const bool grantKey = m_grants && m_grants->isGrantKey(key);
    // The switch is set before the file is touched, so it holds even when the file change is
    // refused; the refusal then gets kSwitchLag in front.
    if (grantKey) m_grants->set(key, value);
    // Key and value are captured by copy, so the edit does not depend on the caller's arguments
    // staying alive. No value means the key is erased and the default applies again.
    auto refusal = change(false, [key, value](json& object) {
        if (value)
            object[key] = *value;
        else
            object.erase(key);
    });
    if (refusal) {
        setProblem(grantKey ? kSwitchLag + *refusal : *refusal);
    } else {
        setProblem(std::nullopt);
    }
    if (!m_problem) {
        appendAppLog("Velmor settings: " + key + " = " +
                     (value ? plainText(*value) : std::string("default")));
    }
}

std::optional<std::string> VelmorConfig::userName() const {
    const auto it = m_values->find("user_name");
    if (it == m_values->end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<std::string> VelmorConfig::change(bool allowDirectBeforeInstall,
                                                std::function<void(json&)> edit) {
    const auto path = file();
    if (!path) return std::string(kNoFolder);
    setSavedLine(std::nullopt);
    // The outcome may arrive after this object is gone; the QPointer is null by then and the
    // callback does nothing.
    QPointer<VelmorConfig> self(this);
    auto done = [self](ConfigFileAccess::Outcome outcome, const std::string& sentence) {
        if (!self) return;
        switch (outcome) {
            case ConfigFileAccess::Outcome::Written:
                self->setSavedLine(std::nullopt);
                self->reload();
                break;
            case ConfigFileAccess::Outcome::Queued:
                self->setSavedLine(std::string(kSavedLine));
                self->reload();
                break;
            case ConfigFileAccess::Outcome::Failed:
                self->setSavedLine(std::nullopt);
                self->reload();
                emit self->writeFailed();
                // Set last, so that the reloads before it cannot replace the sentence with a read
                // problem.
                self->setProblem(sentence);
                break;
        }
    };
    auto refusal = m_files->update(*path, allowDirectBeforeInstall, edit, done);
    if (refusal) appendAppLog("Velmor settings: config.json not changed: " + *refusal);
    reload();
    return refusal;
}

}  // namespace velmor
