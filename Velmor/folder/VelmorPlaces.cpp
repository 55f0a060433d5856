/*
 * Turns the folder lists in config.json into places marked as existing and granted, and keeps the
 * grants behind the second mark in m_held and in the settings. reload() is the hub: it restores
 * grants, reads the file, publishes the list, bumps the revision and sets the watch anew. add(),
 * allow() and remove() change the file or the grants and then call reload(), so the marks in
 * m_places are as old as the last reload. Changes to the file on disk arrive through handEdit(),
 * which waits before it reloads. scan() and ungrantedPlace() work from the published list.
 */
#include "Velmor/folder/VelmorPlaces.h"

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>

#include <QSettings>
#include <QString>
#include <QVariantMap>

#include "Velmor/core/AppLog.h"
#include "Velmor/core/ConfigFileAccess.h"
#include "Velmor/core/PathText.h"
#include "Velmor/core/QtClock.h"
#include "Velmor/folder/VelmorConfig.h"
#include "Velmor/folder/VelmorFolder.h"
#include "platform/watch/FileWatch.h"
#include "shared/files/PrivateFiles.h"

namespace velmor {
namespace {

using nlohmann::json;

// Bounds the read in handEdit() that compares the file with the app's own last write. A read that
// fails there counts as a hand edit.
constexpr std::size_t kMaxConfigBytes = 8388608;

// An empty text is blank too, since all_of holds for an empty range; a line break is not blank.
bool blank(const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || c == '\t'; });
}

// The text entries of a list value kept by the reading rules (non-texts and blank texts skipped).
std::vector<std::string> entriesOf(const json& object, const char* key) {
    // A missing key and a value that is not a list both give no entries, so a wrongly typed list
    // shows no places instead of an error.
    std::vector<std::string> out;
    auto it = object.find(key);
    if (it == object.end() || !it->is_array()) return out;
    for (const auto& e : *it) {
        if (e.is_string() && !blank(e.get<std::string>())) out.push_back(e.get<std::string>());
    }
    return out;
}

// A list value for rewriting: the whole list when it is one, else empty. Entries that are not
// texts are kept as they stand.
json listOf(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_array()) return json::array();
    return *it;
}

// Compares texts, not paths: with home /home/u, an entry typed as /home/u/code does not match
// ~/code.
bool listHolds(const json& list, const std::string& text) {
    return std::any_of(list.begin(), list.end(),
                       [&](const json& e) { return e.is_string() && e.get<std::string>() == text; });
}

std::string configPathIn(const std::string& dataDir) {
    return dataDir + "/config.json";
}

}  // namespace

// Nothing is loaded here: the list stays empty until reload() is called. m_timers may refer to the
// clock in m_ownTimers, so the header must keep m_ownTimers declared first.
VelmorPlaces::VelmorPlaces(VelmorFolder* folder, QSettings* settings, ConfigFileAccess* files,
                           VelmorConfig& config, std::string home, std::unique_ptr<FileWatch> watch,
                           PanelRun panels, Clock* timers, QObject* parent)
    : QObject(parent),
      m_folder(folder),
      m_settings(settings),
      m_files(files),
      m_home(std::move(home)),
      m_watch(std::move(watch)),
      m_config(config),
      m_panels(std::move(panels)),
      m_ownTimers(timers ? nullptr : std::make_unique<QtClock>()),
      m_timers(timers ? *timers : *m_ownTimers) {
    // The reported path is ignored because both watched paths lead to the same question: whether
    // config.json changed.
    if (m_watch) m_watch->setHandler([this](const std::string&) { handEdit(); });
    // config.json's model reads the file again after every reload here (hand edits and finished
    // writes); queued, so this reload is over before. A write that failed on its way reloads here.
    connect(this, &VelmorPlaces::revisionChanged, &m_config, &VelmorConfig::reload, Qt::QueuedConnection);
    connect(&m_config, &VelmorConfig::writeFailed, this, &VelmorPlaces::reload);
}

VelmorPlaces::~VelmorPlaces() {
    // The waiting callback holds `this`, so it must not outlive the object.
    m_timers.cancel(m_pendingEdit);
}

std::string VelmorPlaces::written(const std::string& path, const std::string& home) {
    const std::string p = pathtext::standardised(path);
    if (p == home) return "~";
    // With home /home/u, /home/u/code loses its first 7 characters and becomes ~/code. Home "/" is
    // left out because cutting one character would turn /srv into ~srv, which expanded() does not
    // undo.
    if (pathtext::inOrUnder(p, home) && home != "/") return "~" + p.substr(home.size());
    return p;
}

// The inverse of written() for paths in the home folder: ~/code keeps its slash and becomes home +
// /code. A form such as ~other/code is returned as it is.
std::string VelmorPlaces::expanded(const std::string& entry, const std::string& home) {
    if (entry == "~") return home;
    if (entry.rfind("~/", 0) == 0) return home + entry.substr(1);
    return entry;
}

// Passing nothing clears the problem. The value is stored before the signal, so a slot that calls
// problem() gets the new one.
void VelmorPlaces::setProblem(std::optional<std::string> problem) {
    if (problem == m_problem) return;
    m_problem = std::move(problem);
    emit problemChanged();
}

void VelmorPlaces::publish(std::vector<Place> places) {
    // The comparison includes the exists and granted marks, so a new grant is announced even when
    // config.json is the same. Replacing the list ends the life of references handed out by
    // places().
    if (places == m_places) return;
    m_places = std::move(places);
    emit placesChanged();
}

// Runs on every reload, even with an equal list, because other values in config.json may have
// changed and its model reloads on this signal.
void VelmorPlaces::bumpRevision() {
    ++m_revision;
    emit revisionChanged(m_revision);
}

void VelmorPlaces::reload() {
    // Must come before the list is built, since covered() below looks in m_held.
    restoreGrants();
    const auto data = m_folder->data();
    std::optional<json> dict;
    if (data) dict = m_files->visible(configPathIn(*data));
    if (dict) {
        // Clears only the problem that an earlier failed read set here. A refusal from add() or
        // remove(), set just before they call reload(), stays on show.
        if (m_problem && m_problem == m_unreadable) setProblem(std::nullopt);
        m_unreadable.reset();
        std::vector<Place> list;
        // Folders come before single repos, and this order decides in scan() which of two equal
        // names wins.
        for (auto [key, kind] : {std::pair{"repos_folders", Kind::Folder}, std::pair{"repos", Kind::Repo}}) {
            for (const auto& entry : entriesOf(*dict, key)) {
                Place place;
                // The text is kept exactly as found because remove() finds the entry in the file
                // by it.
                place.written = entry;
                place.kind = kind;
                place.path = pathtext::standardised(expanded(entry, m_home));
                place.exists = pathtext::isFolder(place.path);
                place.granted = covered(place.path);
                list.push_back(std::move(place));
            }
        }
        publish(std::move(list));
        bumpRevision();
        watch();
        return;
    }
    // Having no object does not tell why, so the file is read again for the status. A missing file
    // is no problem; it just means no places.
    if (data) {
        auto got = m_files->read(configPathIn(*data));
        if (!got && got.status().code() != Status::Code::NotFound) {
            const std::string line =
                got.status().message() + ": the folders in it cannot be shown or used until it is fixed.";
            setProblem(line);
            // Remembered so that the next good read can tell this line from other problems and
            // clear it.
            m_unreadable = line;
        }
    }
    // The list empties but m_held stays, so the granted marks return with the next good read.
    publish({});
    bumpRevision();
    watch();
}

void VelmorPlaces::add() {
    if (m_folder->isDemo()) {
        setProblem("This is Zazo's made-up folder: folders are added to your own.");
        return;
    }
    if (!m_folder->data()) {
        setProblem(VelmorConfig::kNoFolder);
        return;
    }
    if (!m_panels) return;
    PanelRequest request;
    request.title = "Folders of Projects";
    request.prompt = "Let Velmor See These";
    request.message =
        "Choose the folders that hold your projects. Every project inside, new ones too, is seen.";
    request.startDir = m_home;
    request.chooseFolders = true;
    request.multiple = true;
    request.canCreateFolders = false;
    auto chosen = m_panels(request);
    // A panel that gives no result leaves the file and the grants alone.
    if (chosen) add(*chosen);
}

// The file is written first and grants are kept only when that succeeds, so a refused write leaves
// no grant for a folder that is not listed.
void VelmorPlaces::add(const std::vector<std::string>& chosen) {
    std::vector<std::string> newFolders, newRepos;
    for (const auto& location : chosen) {
        const std::string p = pathtext::standardised(location);
        // Tests for existence, not for a folder, because in a linked Git worktree .git is a file.
        if (pathtext::exists(p + "/.git"))
            newRepos.push_back(written(p));
        else
            newFolders.push_back(written(p));
    }
    const std::optional<std::string> refusal = m_config.change(false, [&](json& object) {
        json folders = listOf(object, "repos_folders");
        json repos = listOf(object, "repos");
        for (const auto& f : newFolders) {
            // The list grows as the loop runs, so a folder chosen twice is still added once.
            if (!listHolds(folders, f)) folders.push_back(f);
        }
        for (const auto& r : newRepos) {
            if (!listHolds(repos, r)) repos.push_back(r);
        }
        object["repos_folders"] = folders;
        object["repos"] = repos;
    });
    // On success this is empty and clears an older problem.
    setProblem(refusal);
    reload();
    if (refusal) return;
    for (const auto& location : chosen) keepGrant(location);
    // The reload above marked the new places before their grants were held; this one corrects the
    // marks.
    reload();
    appendAppLog("Velmor folders: added " + std::to_string(newFolders.size()) + " folder(s), " +
                 std::to_string(newRepos.size()) + " repo(s)");
}

void VelmorPlaces::allow(const Place& given) {
    // Copied because `given` may point into m_places, which a reload while the panel is open would
    // replace, and the path is needed again after it.
    const Place place = given;
    if (!m_panels) return;
    PanelRequest request;
    request.title = "Allow a Folder";
    request.prompt = "Allow";
    request.message = "Allow Velmor to see " + place.written + ". Click Allow without changing folders.";
    request.startDir = place.path;
    request.startsThere = true;
    request.chooseFolders = true;
    request.multiple = false;
    auto chosen = m_panels(request);
    if (!chosen || chosen->empty()) return;
    const std::string picked = pathtext::standardised(chosen->front());
    // A parent of the place will do: for /srv/code/app, picking /srv/code is accepted, while
    // picking /srv/code/app/src is refused because it would not cover the place.
    if (!pathtext::inOrUnder(place.path, picked)) {
        setProblem("That was " + pathtext::lastComponent(picked) + ", not " +
                   pathtext::lastComponent(place.path) + ": nothing changed.");
        return;
    }
    // keepGrant() returns at once for a path already held, so the old grant is let go first to
    // have it stored again.
    release(picked);
    keepGrant(picked);
    reload();
}

void VelmorPlaces::remove(const Place& given) {
    const Place place = given;  // the caller's reference may point into the list a reload replaces
    const char* key = place.kind == Kind::Repo ? "repos" : "repos_folders";
    const std::optional<std::string> refusal = m_config.change(false, [&](json& object) {
        json kept = json::array();
        for (const auto& e : listOf(object, key)) {
            // Each entry with this text goes, duplicates included; entries that are not texts
            // stay.
            if (!(e.is_string() && e.get<std::string>() == place.written)) kept.push_back(e);
        }
        object[key] = kept;
    });
    setProblem(refusal);
    reload();
    if (refusal) return;
    release(place.path);
    // Must go with release(): a grant left in the settings would be held again by the
    // restoreGrants() in the next reload.
    dropBookmark(place.path);
    const std::string resolved = pathtext::resolvedPath(place.path);
    // The loop erases from m_held, so it walks a copy.
    const auto heldCopy = m_held;
    for (const auto& [path, location] : heldCopy) {
        // Catches the same folder held under another path, such as one through a link. A grant for
        // a parent folder stays, and the place's path remains covered by it.
        if (pathtext::resolvedPath(location) == resolved) {
            m_held.erase(path);
            dropBookmark(path);
        }
    }
    // Other listed places may have relied on the grants just dropped, so their marks are worked
    // out again.
    reload();
    appendAppLog("Velmor folders: removed " + place.written);
}

// Stricter than covered(): links are resolved on both sides and the Velmor folder itself does not
// count, only grants in m_held.
bool VelmorPlaces::grantedByUser(const std::string& path) const {
    const std::string resolved = pathtext::resolvedPath(path);
    for (const auto& [key, location] : m_held) {
        if (pathtext::inOrUnder(resolved, pathtext::resolvedPath(location))) return true;
    }
    return false;
}

// Decides the granted mark. It compares standardised paths without resolving links here, and
// everything in the Velmor folder is covered without a grant of its own.
bool VelmorPlaces::covered(const std::string& path) const {
    const std::string p = pathtext::standardised(path);
    if (const auto& top = m_folder->top(); top && pathtext::inOrUnder(p, *top)) return true;
    for (const auto& [key, location] : m_held) {
        if (pathtext::inOrUnder(p, key)) return true;
    }
    return false;
}

// Picks the place to ask the user about. A repo entry with the wanted name wins, then a folder
// that contains that name, then the first candidate, so a name that matches nothing still gives a
// place.
std::optional<VelmorPlaces::Place> VelmorPlaces::ungrantedPlace(
    const std::optional<std::string>& repoName) const {
    // The pointers refer into m_places and stay valid because nothing here replaces the list.
    std::vector<const Place*> candidates;
    for (const auto& p : m_places) {
        if (p.exists && !p.granted) candidates.push_back(&p);
    }
    if (candidates.empty()) return std::nullopt;
    if (!repoName) return *candidates.front();
    for (const auto* p : candidates) {
        if (p->kind == Kind::Repo && pathtext::lastComponent(p->path) == *repoName) return *p;
    }
    for (const auto* p : candidates) {
        if (p->kind == Kind::Folder && pathtext::exists(p->path + "/" + *repoName)) return *p;
    }
    return *candidates.front();
}

// Scans the disk on every call. Of two repos with the same name it finds the one scan() kept, not
// the one in leftOut.
std::optional<std::string> VelmorPlaces::repoURL(const std::string& name) const {
    for (const auto& repo : scan().repos) {
        if (repo.name == name) return repo.path;
    }
    return std::nullopt;
}

VelmorPlaces::Scan VelmorPlaces::scan() const {
    namespace fs = std::filesystem;
    Scan result;
    std::vector<std::string> taken;
    const auto& top = m_folder->top();
    // Tells a second folder with a taken name from the same folder reached through two places.
    auto seenPath = [&](const std::string& p) {
        auto same = [&](const Repo& r) { return r.path == p; };
        return std::any_of(result.repos.begin(), result.repos.end(), same) ||
               std::any_of(result.leftOut.begin(), result.leftOut.end(), same);
    };
    for (const auto& place : m_places) {
        if (!place.exists || !place.granted) continue;
        std::vector<std::string> candidates;
        if (place.kind == Kind::Repo) {
            candidates.push_back(place.path);
        } else {
            std::error_code ec;
            // A folder that cannot be opened gives no candidates, and an error midway ends the
            // listing with those found so far.
            fs::directory_iterator it(place.path, ec), end;
            for (; !ec && it != end; it.increment(ec)) {
                const std::string name = it->path().filename().string();
                if (name.empty() || name.front() == '.') continue;  // hidden
                std::error_code sec;
                // Does not follow links, so a linked directory inside a folder place is not a
                // candidate.
                auto st = it->symlink_status(sec);
                if (sec || !fs::is_directory(st)) continue;
                candidates.push_back(it->path().string());
            }
            // Directory order is not defined, so sorting makes the winner among equal names
            // predictable within a place; upper and lower case count as equal.
            std::stable_sort(candidates.begin(), candidates.end(),
                             [](const std::string& a, const std::string& b) {
                                 return QString::fromStdString(pathtext::lastComponent(a)).toLower() <
                                        QString::fromStdString(pathtext::lastComponent(b)).toLower();
                             });
        }
        for (const auto& candidate : candidates) {
            const std::string name = pathtext::lastComponent(candidate);
            if (name.empty() || name.front() == '.' || name.find('/') != std::string::npos) continue;
            const std::string standard = pathtext::standardised(candidate);
            // The Velmor folder may lie inside a listed folder and is not offered as a project.
            if (top && standard == *top) continue;
            // If ~/a and ~/b both hold app, ~/a/app goes to repos and ~/b/app to leftOut. If
            // ~/a/app is also listed as a repo, its second appearance is dropped silently.
            if (std::find(taken.begin(), taken.end(), name) == taken.end()) {
                taken.push_back(name);
                result.repos.push_back({name, standard});
            } else if (!seenPath(standard)) {
                result.leftOut.push_back({name, standard});
            }
        }
    }
    return result;
}

std::map<std::string, std::string> VelmorPlaces::storedBookmarks() const {
    std::map<std::string, std::string> out;
    const QVariant stored = m_settings->value(kBookmarksKey);
    if (stored.typeId() != QMetaType::QVariantMap) return out;
    const QVariantMap map = stored.toMap();
    for (auto it = map.begin(); it != map.end(); ++it) {
        // All or nothing: one value that is not a text makes the whole result empty.
        if (it.value().typeId() != QMetaType::QString) return {};
        out[it.key().toStdString()] = it.value().toString().toStdString();
    }
    return out;
}

void VelmorPlaces::storeBookmarks(const std::map<std::string, std::string>& all) {
    QVariantMap map;
    for (const auto& [path, location] : all)
        map.insert(QString::fromStdString(path), QString::fromStdString(location));
    m_settings->setValue(kBookmarksKey, map);
    // Writes now, so that the status saveBookmark() checks next reflects this write.
    m_settings->sync();
}

void VelmorPlaces::restoreGrants() {
    // A kept grant is the folder the user chose; one that is gone stays stored and is tried again.
    for (const auto& [path, location] : storedBookmarks()) {
        if (m_held.count(path)) continue;
        if (!pathtext::isFolder(location)) continue;
        m_held[path] = location;
    }
}

// The standardised path is both key and value, so two spellings that standardise alike share one
// grant.
void VelmorPlaces::keepGrant(const std::string& location) {
    const std::string path = pathtext::standardised(location);
    if (m_held.count(path)) return;
    m_held[path] = path;
    saveBookmark(path);
}

void VelmorPlaces::saveBookmark(const std::string& path) {
    // Starts from the stored map, not from m_held, so grants whose folders are absent at the
    // moment are not lost.
    auto all = storedBookmarks();
    all[path] = path;
    storeBookmarks(all);
    // The grant is already in m_held, so it works for this run even when it could not be stored.
    if (m_settings->status() != QSettings::NoError) {
        setProblem("Velmor could not keep the grant for " + pathtext::lastComponent(path) +
                   "; it lasts until Velmor quits.");
        return;
    }
    setProblem(std::nullopt);
}

void VelmorPlaces::dropBookmark(const std::string& path) {
    auto all = storedBookmarks();
    all.erase(path);
    storeBookmarks(all);
}

// Forgets the grant in memory only; the stored one is dropBookmark()'s part.
void VelmorPlaces::release(const std::string& path) {
    m_held.erase(path);
}

void VelmorPlaces::watch() {
    if (!m_watch) return;
    // Set from scratch because the data folder may differ from the last time; without one, nothing
    // is watched.
    m_watch->clear();
    const auto data = m_folder->data();
    if (!data) return;
    m_watch->add(*data);
    m_watch->add(configPathIn(*data));
}

void VelmorPlaces::handEdit() {
    if (const auto data = m_folder->data()) {
        const std::string path = configPathIn(*data);
        if (auto own = m_files->ownWrite(path); own && std::chrono::steady_clock::now() < own->until) {
            auto bytes = readFileLimited(path, kMaxConfigBytes);
            // Ignored only while the own write's time runs and the bytes are equal. Other bytes
            // within that time mean someone else wrote after the app, so the file is read again.
            if (bytes && *bytes == own->bytes) return;
        }
    }
    // Each edit restarts the wait: a burst of writes is read once, after it ends.
    m_timers.cancel(m_pendingEdit);
    // The delay is 300 / 1000.0 = 0.3 seconds; dividing by a whole 1000 would give 0.
    m_pendingEdit = m_timers.callAfter(kHandEditDelayMs / 1000.0, [this] {
        // The ticket is spent once the callback runs, so it is cleared before a later cancel can
        // use it.
        m_pendingEdit = 0;
        reload();
    });
}

}  // namespace velmor
