/*
 * Keeps one JSON object of grant values per user folder in the settings, and turns it into runner
 * arguments. The stored map is keyed by the folder's top path, and copy() and save() are the pair
 * through which values are read and written. set() and takeFromFile() change the object, while
 * differences() compares it with config.json. flags() adds the project folders worked out from the
 * last places given, so setPlaces() has to run before it for them to appear.
 */
#include "Velmor/runner/VelmorGrants.h"

#include <QVariantMap>
#include <climits>
#include <cstdlib>

#include "Velmor/core/AppLog.h"
#include "Velmor/core/SettingsKeys.h"
#include "Velmor/runner/VelmorJSONFile.h"
#include "platform/places/Places.h"

namespace velmor {

namespace {

// An existing path has its links followed, so the checks below judge the real target. For a
// missing one only trailing slashes go: "/a/b//" becomes "/a/b", and "/" stays as it is.
std::string resolved(const std::string& path) {
    char buf[PATH_MAX];
    if (::realpath(path.c_str(), buf)) return buf;
    // A path that does not exist is standardised as given, without trailing slashes.
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

// The list decides which keys set() accepts and which ones are looked up in config.json; its order
// is also the order of differences(). A key added here needs an entry in names() too.
const std::vector<std::string>& VelmorGrants::keys() {
    static const std::vector<std::string> k = {
        "repos_depth", "read_sessions", "read_calendar", "know_sources", "github_accounts", "work_hub",
        "duvaruri_checks", "memory_code",
        // What keeps health, money and family out: the AI can write config.json.
        "work_computer", "sensitive_domains"};
    return k;
}

const std::map<std::string, std::string>& VelmorGrants::names() {
    static const std::map<std::string, std::string> n = {
        {"repos_depth", "how deep to look for projects"},
        {"read_sessions", "reading your AI chats"},
        {"read_calendar", "reading your calendar"},
        {"know_sources", "what Getting to know you reads"},
        {"github_accounts", "GitHub accounts"},
        {"work_hub", "a work repository's reports"},
        {"duvaruri_checks", "duvaruri's checks (programs Velmor runs)"},
        {"memory_code", "code in memory search"},
        {"work_computer", "whether this is a work computer"},
        {"sensitive_domains", "which life areas are kept out"},
    };
    return n;
}

VelmorGrants::VelmorGrants(QSettings& settings, Deps deps) : m_settings(settings), m_deps(std::move(deps)) {
    if (m_deps.home.empty()) m_deps.home = PlacesEnvironment::fromProcess().home;
}

void VelmorGrants::log(const std::string& text) const {
    if (m_deps.log)
        m_deps.log(text);
    else
        appendAppLog(text);
}

std::optional<std::string> VelmorGrants::folderKey() const {
    auto folder = m_deps.folder ? m_deps.folder() : Folder{};
    return folder.top;
}

// Does nothing without a folder. An object that cannot be dumped, for example because of text that
// is not UTF-8, leaves the stored copy as it was.
void VelmorGrants::save(const nlohmann::json& object) const {
    auto key = folderKey();
    if (!key) return;
    std::string text;
    try {
        text = object.dump();
    } catch (const nlohmann::json::exception&) {
        return;
    }
    // The whole map is read, changed and written back, so that the copies of other folders
    // survive.
    QVariantMap all = m_settings.value(defaults::kGrants).toMap();
    all.insert(QString::fromStdString(*key), QByteArray::fromStdString(text));
    m_settings.setValue(defaults::kGrants, all);
}

// Reading can write: a folder with no stored copy, or with one that does not parse to an object,
// gets an empty object saved at once. The log line therefore comes at that first read and not at
// later ones.
nlohmann::json VelmorGrants::copy() const {
    auto folder = m_deps.folder ? m_deps.folder() : Folder{};
    if (!folder.top || folder.isDemo) return nlohmann::json::object();
    const QVariantMap all = m_settings.value(defaults::kGrants).toMap();
    const QString key = QString::fromStdString(*folder.top);
    if (all.contains(key)) {
        // With exceptions turned off, broken text gives a discarded value, which is not an object
        // and falls through to the fresh start.
        auto object = nlohmann::json::parse(all.value(key).toByteArray().toStdString(), nullptr, false);
        if (object.is_object()) return object;
    }
    save(nlohmann::json::object());
    log("Velmor grants: this folder's copy starts from the engine's defaults");
    return nlohmann::json::object();
}

// No value means that the person's copy does not set the key, which is different from a stored
// false or 0.
std::optional<nlohmann::json> VelmorGrants::value(const std::string& key) const {
    auto object = copy();
    auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    return *it;
}

void VelmorGrants::set(const std::string& key, const std::optional<nlohmann::json>& value) {
    if (std::find(keys().begin(), keys().end(), key) == keys().end()) return;
    auto folder = m_deps.folder ? m_deps.folder() : Folder{};
    if (!folder.top || folder.isDemo) return;
    auto object = copy();
    // A null is stored as an absent key. fileValues() drops nulls too, so both sides of the
    // comparison treat null as not set.
    if (!value || value->is_null())
        object.erase(key);
    else
        object[key] = *value;
    save(object);
}

// A refused file gives no value, so callers stop; a missing file gives an empty object, which is a
// real answer. With no file and repos_depth in the copy, repos_depth counts as a difference.
std::optional<nlohmann::json> VelmorGrants::fileValues() const {
    auto folder = m_deps.folder ? m_deps.folder() : Folder{};
    if (folder.isDemo || !folder.data) return nlohmann::json::object();
    auto read = VelmorJSONFile::read(*folder.data + "/config.json");
    if (read.kind == VelmorJSONFile::Read::Kind::Refused) return std::nullopt;
    nlohmann::json out = nlohmann::json::object();
    if (read.kind == VelmorJSONFile::Read::Kind::Missing) return out;
    for (const auto& key : keys()) {
        auto it = read.object.find(key);
        if (it != read.object.end() && !it->is_null()) out[key] = *it;
    }
    return out;
}

// Compares by JSON text. An absent value gives an empty text and a present one at least its
// brackets, so absent and null differ. The number's form counts: [1] and [1.0] are not the same.
bool VelmorGrants::same(const std::optional<nlohmann::json>& a, const std::optional<nlohmann::json>& b) {
    auto text = [](const std::optional<nlohmann::json>& v) -> std::string {
        if (!v) return {};
        try {
            return nlohmann::json::array({*v}).dump();
        } catch (const nlohmann::json::exception&) {
            return {};
        }
    };
    return text(a) == text(b);
}

std::vector<std::string> VelmorGrants::differences() const {
    auto file = fileValues();
    if (!file) return {};
    auto mine = copy();
    std::vector<std::string> out;
    for (const auto& key : keys()) {
        std::optional<nlohmann::json> a, b;
        if (file->contains(key)) a = (*file)[key];
        if (mine.contains(key)) b = mine[key];
        if (!same(a, b)) out.push_back(key);
    }
    return out;
}

// Replaces the whole copy, so a key that the file lacks is dropped from the copy as well.
void VelmorGrants::takeFromFile() {
    auto file = fileValues();
    if (!file) return;
    std::string list;
    // The differences must be gathered before save(), since afterwards the copy equals the file
    // and the log would name nothing.
    for (const auto& key : differences()) list += (list.empty() ? "" : ", ") + key;
    log("Velmor grants: taken from config.json on the user's click: " + list);
    save(*file);
}

void VelmorGrants::carry(const std::string& oldPath, const std::string& newPath) {
    if (oldPath == newPath) return;
    QVariantMap all = m_settings.value(defaults::kGrants).toMap();
    const QString from = QString::fromStdString(oldPath);
    const QString to = QString::fromStdString(newPath);
    // A copy already stored for the new path wins and is not overwritten; with nothing under the
    // old path there is nothing to move.
    if (all.contains(to) || !all.contains(from)) return;
    all.insert(to, all.take(from));
    m_settings.setValue(defaults::kGrants, all);
    log("Velmor grants: the folder moved; its copy moved with it");
}

bool VelmorGrants::passable(const std::string& path) const {
    const std::string p = resolved(path);
    const std::string home = resolved(m_deps.home);
    if (p == "/" || p == home) return false;
    // Refuses the folders above home. With home /Users/me, "/Users/me/" starts with "/Users/", so
    // /Users is refused; /Users/me2 is not, because the added slash makes whole names compare.
    if (startsWith(home + "/", p + "/")) return false;
    if (p == home + "/Library" || startsWith(p, home + "/Library/")) return false;
    std::size_t start = 0;
    while (start < p.size()) {
        auto slash = p.find('/', start);
        std::string part = p.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        // One hidden part anywhere refuses the path, so /Users/me/work/.cache/x fails at ".cache".
        // The leading slash yields an empty part, which is skipped.
        if (!part.empty() && part.front() == '.') return false;
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return true;
}

std::pair<std::vector<std::string>, std::vector<std::string>> VelmorGrants::folders() const {
    std::vector<std::string> folderList, repos;
    for (const auto& place : m_places) {
        if (!place.exists) continue;
        // Resolved before the duplicate check, so two links to the same folder give one entry in a
        // list.
        const std::string path = resolved(place.path);
        if (!place.grantedByUser || !passable(path)) continue;
        auto& list = place.isRepo ? repos : folderList;
        if (std::find(list.begin(), list.end(), path) == list.end()) list.push_back(path);
    }
    return {folderList, repos};
}

std::vector<std::string> VelmorGrants::flags() const {
    auto object = copy();
    auto [folderList, repos] = folders();
    // These two keys are set from the places on each call, as empty lists when nothing qualifies,
    // and replace whatever the copy holds under the same names.
    object["repos_folders"] = folderList;
    object["repos"] = repos;
    try {
        return {"--grants", object.dump()};
    } catch (const nlohmann::json::exception&) {
        return {};
    }
}

}  // namespace velmor
