/*
 * Turns a Claude folder into a waiting plan for its settings.json, then carries that plan out.
 * Control runs from choose() through use() and refresh(), which read the present state, to
 * makePlan(), which computes the new bytes, and to apply(), which writes them and forgets plan and
 * folder. The members hold what the views show, while QSettings keeps the installed flag, the path
 * of a file an install created and the replaced mode, so a removal in a later run can still undo
 * them. Putting a backup back depends on what the last apply() left in m_lastBackup and
 * m_modeRecordBeforeLastWrite.
 */
#include "Velmor/hookinstall/HookInstaller.h"

#include "shared/text/Utf8.h"

#include <unistd.h>
#include <QSettings>

#include <array>
#include <climits>
#include <cstdlib>
#include <filesystem>

#include "Velmor/core/AppLog.h"
#include "Velmor/hookinstall/ClaudeSettingsFile.h"
#include "Velmor/hookinstall/HookInstallerFiles.h"
#include "platform/places/Places.h"
#include "shared/files/ProgramPlaces.h"

namespace velmor {
namespace {

// Before why the backup could not be put back, whichever step failed.
constexpr const char* kNotRestored = "Could not put the old file back: ";

// A path ending in a slash would give an empty name, so choose() strips trailing slashes before
// calling this.
std::string installerBaseName(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Stops at one character, so "/a/b//" becomes "/a/b" while the root "/" stays whole.
std::string withoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// Builds the log form, such as ["a", "b"], or [] for no names. Quotes inside a name are not
// escaped, so this is for reading and not for parsing.
std::string quotedList(const std::vector<std::string>& names) {
    std::string out = "[";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += ", ";
        out += "\"" + names[i] + "\"";
    }
    return out + "]";
}

std::string joined(const std::vector<std::string>& names, const char* separator) {
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += separator;
        out += names[i];
    }
    return out;
}

}  // namespace

HookInstaller::Deps HookInstaller::Deps::forCurrentUser(
    std::function<std::optional<UserFolder>()> userFolder) {
    Deps o;
    o.userFolder = std::move(userFolder);
    Places places = Places::forCurrentUser();
    o.home = places.home();
    // A relative or empty value is ignored: an empty string has the terminator at dir[0], not a
    // slash. configDir then stays nullopt and claudeFolder() falls back to the home folder.
    if (const char* dir = std::getenv("CLAUDE_CONFIG_DIR"); dir && dir[0] == '/')
        o.configDir = withoutTrailingSlashes(dir);
    if (std::string folder = ownFolder(); !folder.empty()) o.relaySource = folder + "/velmor-hook";
    o.settingsFile = QString::fromStdString(places.settingsFile());
    return o;
}

HookInstaller::HookInstaller(Deps options, QObject* parent) : QObject(parent), m_options(std::move(options)) {
    // The default picker answers at once with a folder fixed here, captured by value, so later
    // calls need no dialog and do not depend on this object's lifetime.
    if (!m_options.pickFolder) {
        std::string folder = claudeFolder(m_options.home, m_options.configDir);
        m_options.pickFolder = [folder]() -> std::optional<std::string> { return folder; };
    }
    if (!m_options.log) m_options.log = [](const std::string& text) { appendAppLog(text); };
    // With no settings file named, m_defaults stays null and nothing is remembered between runs,
    // so every later use of it has to check for null first.
    if (!m_options.settingsFile.isEmpty()) {
        m_defaults = std::make_unique<QSettings>(m_options.settingsFile, QSettings::IniFormat);
        m_defaults->remove(kBookmarkKey);
        QVariant stored = m_defaults->value(kInstalledKey);
        // Without a stored value m_installed stays nullopt, which keeps "not known yet" apart from
        // "not installed".
        if (stored.isValid()) m_installed = stored.toBool();
        // Reads back what storeModeRecord() wrote. The key being present means there is a record;
        // an empty text in it means there was no mode before, which becomes nullopt again.
        if (QVariant before = m_defaults->value(kModeBeforeKey); before.isValid()) {
            const std::string text = before.toString().toStdString();
            m_modeRecord = ModeRecord{text.empty() ? std::nullopt : std::optional<std::string>(text),
                                      m_defaults->value(kPermissionsMadeKey).toBool()};
        }
    }
}

HookInstaller::~HookInstaller() = default;

std::string HookInstaller::claudeFolder(const std::string& home,
                                        const std::optional<std::string>& configDir) {
    if (configDir && !configDir->empty()) return withoutTrailingSlashes(*configDir);
    return home + "/.claude";
}

std::string HookInstaller::shown(const std::string& path, const std::string& home) {
    // The slash check keeps a sibling folder from matching: with home "/home/ann", "/home/ann/x"
    // becomes "~/x" but "/home/anna/x" stays as it is. The home folder itself is also shown in
    // full, since the path must be longer than home.
    if (!home.empty() && path.size() > home.size() && path.compare(0, home.size(), home) == 0 &&
        path[home.size()] == '/')
        return "~" + path.substr(home.size());
    return path;
}

const char* HookInstaller::kindName(PlanKind kind) {
    switch (kind) {
        case PlanKind::Install:
            return "install";
        case PlanKind::Remove:
            return "remove";
        case PlanKind::RemoveTirvak:
            return "removeTirvak";
    }
    return "install";
}

// The result depends on the current time, so a caller that makes the folder and then moves things
// into it must ask once and keep the answer, as moveClashesAside() does.
std::optional<std::string> HookInstaller::asideFolder() const {
    if (!m_claudeDir) return std::nullopt;
    return HookInstallerFiles::asideFolder(*m_claudeDir, now());
}

void HookInstaller::cancelPlan() {
    if (!m_plan) return;
    m_plan.reset();
    emit changed();
}

void HookInstaller::setShowingClashes(bool on) {
    if (m_showingClashes == on) return;
    m_showingClashes = on;
    emit changed();
}

std::optional<HookInstaller::ModeRecord> HookInstaller::modeRecord() const {
    return m_modeRecord;
}

void HookInstaller::setAskFirst(bool on) {
    if (m_askFirst == on) return;
    m_askFirst = on;
    // The waiting preview was computed with the old choice, so its bytes and diff no longer fit.
    // Other kinds of plan do not depend on the choice and are left alone.
    if (m_plan && m_plan->kind == PlanKind::Install && m_claudeDir) makePlan(PlanKind::Install);
    emit changed();
}

void HookInstaller::storeModeRecord(const std::optional<ModeRecord>& record) {
    m_modeRecord = record;
    if (!m_defaults) return;
    if (record) {
        // INI values cannot hold a nullopt directly, so "no mode before" is stored as an empty
        // string. The key must still be written, because its presence is what marks a record.
        m_defaults->setValue(kModeBeforeKey, QString::fromStdString(record->before.value_or("")));
        m_defaults->setValue(kPermissionsMadeKey, record->madePermissions);
    } else {
        m_defaults->remove(kModeBeforeKey);
        m_defaults->remove(kPermissionsMadeKey);
    }
    m_defaults->sync();
}

// Gathers the user's document, already read by the caller, with the two settings files of the
// user's chosen folder, and lets ClaudeStartMode decide between them.
ClaudeStartMode::Reading HookInstaller::readStartMode(const OrderedJSON& userDocument,
                                                      const std::string& userPath) const {
    ClaudeStartMode::Files files;
    files.user = userDocument;
    files.userPath = userPath;
    std::optional<UserFolder> user = m_options.userFolder ? m_options.userFolder() : std::nullopt;
    if (user && !user->top.empty()) {
        auto load = [&](const std::string& path, std::optional<OrderedJSON>& into, std::string& intoPath) {
            // When the chosen folder is the home folder, its .claude/settings.json is the user
            // file itself. Loading it again would make the user's own mode look like a project's.
            if (path == userPath) return;
            intoPath = path;
            auto read = HookEntries::read(path);
            // A missing file also reads as an empty object, so bytes is what tells it apart;
            // without a file the entry stays nullopt. A file that fails to read is passed over in
            // the same way.
            if (read && read.value().bytes) into = read.value().document;
        };
        const std::string project = withoutTrailingSlashes(user->top) + "/.claude/";
        load(project + "settings.local.json", files.local, files.localPath);
        load(project + "settings.json", files.project, files.projectPath);
    }
    return ClaudeStartMode::read(files);
}

void HookInstaller::clearNotes() {
    if (!m_message && !m_failure) return;
    m_message.reset();
    m_failure.reset();
    emit changed();
}

void HookInstaller::choose(std::optional<PlanKind> preview) {
    std::optional<std::string> picked = m_options.pickFolder();
    // A cancelled choice changes nothing and emits nothing, so an earlier folder and plan stay in
    // place.
    if (!picked || picked->empty()) return;
    std::string folder = withoutTrailingSlashes(*picked);
    std::string name = installerBaseName(folder);
    // A Claude folder named by CLAUDE_CONFIG_DIR counts whatever its name.
    bool configured = m_options.configDir && withoutTrailingSlashes(*m_options.configDir) == folder;
    if (name != ".claude" && !configured) {
        m_failure = "That folder is " + name + ", not .claude. Nothing was read.";
        emit changed();
        return;
    }
    use(folder, preview);
}

// Gives the folder in use, or asks for one when an earlier action has forgotten it. Still nullopt
// when the choice was cancelled or the folder refused, so callers must check.
std::optional<std::string> HookInstaller::granted() {
    if (!m_claudeDir) choose(std::nullopt);
    return m_claudeDir;
}

void HookInstaller::use(const std::string& folder, std::optional<PlanKind> preview) {
    m_claudeDir = folder;
    // Cleared before makePlan(), which may set a new failure that has to survive until the signal.
    m_failure.reset();
    refresh();
    if (preview) makePlan(*preview);
    emit changed();
}

// Compares the whole path, so a mark left for one Claude folder does not let a removal in another
// take its file away.
bool HookInstaller::madeByInstall(const std::string& settings) const {
    return m_defaults && m_defaults->value(kMadeKey).toString().toStdString() == settings;
}

std::string HookInstaller::ownCommand() const {
    return m_claudeDir ? HookEntries::commandLine(*m_claudeDir, m_options.home) : std::string();
}

// Rereads settings.json to set the installed and Tirvak flags, then looks for clashes. If the file
// cannot be read or parsed, all of these keep their last values; a missing file counts as empty
// and so as not installed.
void HookInstaller::refresh() {
    if (!m_claudeDir) return;
    auto read = HookEntries::read(*m_claudeDir + "/settings.json");
    if (!read) return;
    const auto commands = HookEntries::commands(read.value().document);
    const std::string own = ownCommand();
    bool installed = false, tirvak = false;
    for (const auto& c : commands) {
        // The command for this folder is passed along because a folder named by CLAUDE_CONFIG_DIR
        // may not contain kMarker in its path.
        installed = installed || HookEntries::isOwn(c, own);
        tirvak = tirvak || HookEntries::isTirvak(c);
    }
    m_installed = installed;
    if (m_defaults) {
        m_defaults->setValue(kInstalledKey, installed);
        m_defaults->sync();
    }
    m_tirvakFound = tirvak;
    findClashes();
}

// Needs m_claudeDir, and empties the list without it, so callers must run this before they forget
// the folder.
void HookInstaller::findClashes() {
    std::optional<UserFolder> user = m_options.userFolder ? m_options.userFolder() : std::nullopt;
    if (!m_claudeDir || !user || user->isDemo || user->top.empty())
        m_clashes.clear();
    else
        m_clashes = HookInstallerFiles::findClashes(*m_claudeDir, user->top);
}

void HookInstaller::preview(PlanKind kind) {
    if (!m_claudeDir) return;
    makePlan(kind);
    emit changed();
}

// Requires m_claudeDir to be set, since it is dereferenced unchecked. Either a complete new plan
// replaces the old one or, on failure, no plan is left, so a stale preview cannot be applied after
// an error.
void HookInstaller::makePlan(PlanKind kind) {
    m_message.reset();
    m_failure.reset();
    const std::string settings = *m_claudeDir + "/settings.json";
    auto fail = [&](const ClaudeSettingsFile::Failure& failure) {
        m_plan.reset();
        m_failure = failure.message();
    };
    auto read = HookEntries::read(settings);
    if (!read) return fail(read.failure());
    const auto& doc = read.value().document;
    HookEntries::Outcome<OrderedJSON> changedDoc = OrderedJSON();
    Plan plan;
    switch (kind) {
        case PlanKind::Install: {
            changedDoc = HookEntries::adding(doc, *m_claudeDir, m_options.home);
            if (!changedDoc) break;
            // Read from the document as it stands on disk, so the preview reports the mode that
            // holds before the install.
            plan.startMode = readStartMode(doc, settings);
            // Only the file Velmor writes can be changed here; a project's own choice stays its own.
            const bool here = plan.startMode->source == ClaudeStartMode::Source::User ||
                              plan.startMode->source == ClaudeStartMode::Source::ClaudeDefault;
            if (plan.startMode->mode != ClaudeStartMode::kAuto || !here) break;
            // Works on the document that already has our entries, so hooks and mode end up in one
            // set of bytes and one write.
            auto asking = ClaudeStartMode::asking(changedDoc.value());
            // Set before m_askFirst is looked at, so the choice is still offered after the user
            // has turned it off and can be turned on again.
            plan.offersAskFirst = asking.has_value();
            if (!asking || !m_askFirst) break;
            plan.writesMode = true;
            changedDoc = std::move(asking->document);
            plan.modeRecord = ModeRecord{asking->before, asking->madePermissions};
            break;
        }
        case PlanKind::Remove:
            changedDoc = HookEntries::removing(doc, ownCommand());
            // The mode is put back on top of the document already cleared of our entries. Without
            // a record Velmor wrote no mode, and whatever mode is there stays.
            if (changedDoc && m_modeRecord)
                changedDoc = ClaudeStartMode::restoring(changedDoc.value(), m_modeRecord->before,
                                                        m_modeRecord->madePermissions);
            break;
        case PlanKind::RemoveTirvak:
            changedDoc = HookEntries::removingTirvak(doc);
            break;
    }
    if (!changedDoc) return fail(changedDoc.failure());

    plan.kind = kind;
    plan.settings = settings;
    plan.original = read.value().bytes;
    plan.newBytes = changedDoc.value().text() + "\n";
    std::error_code ignored;
    // The file goes only if it exists, an install created it and nothing but {} would remain.
    // symlink_status() does not follow links, so a settings.json that is a link is rewritten
    // instead of moved away.
    if (kind == PlanKind::Remove && plan.original && changedDoc.value().isObject() &&
        changedDoc.value().pairs().items.empty() && madeByInstall(settings) &&
        std::filesystem::is_regular_file(std::filesystem::symlink_status(settings, ignored))) {
        plan.takesFileAway = true;
        plan.newBytes.clear();
    }
    // Repaired text serves the diff alone; original and newBytes keep their exact bytes, for the
    // comparison and the write in apply().
    const std::string oldText = plan.original ? repairUtf8(*plan.original) : std::string();
    const std::string newText = repairUtf8(plan.newBytes);
    plan.diff = HookEntries::diff(oldText, newText);
    m_plan = std::move(plan);
}

void HookInstaller::apply() {
    if (!m_plan || !m_claudeDir) return;
    const Plan plan = *m_plan;
    const std::string folder = *m_claudeDir;
    auto fail = [&](std::string text) {
        m_failure = std::move(text);
        m_plan.reset();
        m_claudeDir.reset();
        emit changed();
    };
    // The relay is put in place before settings.json names it. If copying fails, the settings are
    // still untouched; the other order could leave hooks running a command that is not there.
    if (plan.kind == PlanKind::Install) {
        Status relay = HookInstallerFiles::writeRelay(folder, m_options.relaySource);
        if (!relay) return fail(relay.message());
    }
    ClaudeSettingsFile::WriteOptions writeOptions;
    writeOptions.now = [this] { return now(); };
    std::optional<std::string> backup;
    if (plan.takesFileAway) {
        // original can be dereferenced here because makePlan() sets takesFileAway only when a file
        // was read.
        auto moved = ClaudeSettingsFile::moveAside(plan.settings, *plan.original, writeOptions);
        if (!moved) return fail(moved.failure().message());
        backup = moved.value();
    } else {
        auto written = ClaudeSettingsFile::write(plan.newBytes, plan.settings, plan.original, writeOptions);
        if (!written) return fail(written.failure().message());
        backup = written.value();
    }
    // m_installed still holds the state from before this write, as refresh() runs further down.
    // Installing again over our own entries therefore keeps the mark that an install made the
    // file.
    if (m_defaults && plan.kind == PlanKind::Install) {
        // Only a file that did not exist is Velmor's to take away again; a file found without
        // Velmor's entries is the person's from then on.
        if (!plan.original)
            m_defaults->setValue(kMadeKey, QString::fromStdString(plan.settings));
        else if (m_installed != true)
            m_defaults->remove(kMadeKey);
    }

    // Comes after the settings are written, the reverse of an install, so no entry points at a
    // relay already deleted. An error here is ignored, as the entries are gone by then.
    if (plan.kind == PlanKind::Remove) {
        // remove_all takes a link away without following it.
        std::error_code ignored;
        std::filesystem::remove_all(folder + "/velmor", ignored);
    }

    std::string first;
    switch (plan.kind) {
        case PlanKind::Install:
            first =
                "Installed. New Claude Code sessions now show in Velmor; sessions already open need a "
                "restart. ";
            break;
        case PlanKind::Remove:
            first = "Velmor's hook is out of settings.json, and its relay is deleted. ";
            if (plan.takesFileAway)
                first += "There was no settings file before the install, so there is none now. ";
            break;
        case PlanKind::RemoveTirvak:
            first = "Tirvak's lines are out of settings.json. Tirvak's own files are not touched. ";
            break;
    }
    m_message = first + (backup ? "A copy of the old file: " + shown(*backup) + "."
                                : "There was no settings file before.");
    m_lastBackup = backup;
    // Must be copied before storeModeRecord() below overwrites the record, or restoreLastBackup()
    // would have nothing to return to.
    m_modeRecordBeforeLastWrite = m_modeRecord;
    // An install that writes no mode leaves an existing record alone. After a first install
    // replaced auto, a second one finds nothing to replace, yet a removal must still know the
    // earlier mode.
    if (plan.kind == PlanKind::Install && plan.writesMode && plan.modeRecord)
        storeModeRecord(plan.modeRecord);
    else if (plan.kind == PlanKind::Remove)
        storeModeRecord(std::nullopt);
    log("Hook install: " + std::string(kindName(plan.kind)) + ", backup " +
        (backup ? installerBaseName(*backup) : "none"));
    m_plan.reset();
    // Needs the folder, so it runs before m_claudeDir is reset.
    refresh();
    m_claudeDir.reset();
    emit changed();
}

// Undoes the last write once: success clears m_lastBackup, while a failure keeps it so the user
// can try again. It does nothing when that write had no earlier file to back up.
void HookInstaller::restoreLastBackup() {
    if (!m_lastBackup) return;
    auto folder = granted();
    if (!folder) return;
    // Entries of ours in the old file run the relay copy, which a removal deleted: it comes back
    // first, or nothing is put back.
    if (auto old = HookEntries::read(*m_lastBackup)) {
        const std::string own = ownCommand();
        bool ours = false;
        for (const auto& c : HookEntries::commands(old.value().document))
            ours = ours || HookEntries::isOwn(c, own);
        if (ours) {
            Status relay = HookInstallerFiles::writeRelay(*folder, m_options.relaySource);
            if (!relay) {
                m_failure = kNotRestored + relay.message();
                m_claudeDir.reset();
                emit changed();
                return;
            }
        }
    }
    ClaudeSettingsFile::WriteOptions writeOptions;
    writeOptions.now = [this] { return now(); };
    // On success the value is the path of the copy kept of the file just replaced, or nullopt when
    // there was none to keep.
    auto restored = HookInstallerFiles::restoreBackup(*m_lastBackup, *folder, writeOptions);
    if (!restored) {
        m_failure = kNotRestored + restored.status().message();
        m_claudeDir.reset();
        emit changed();
        return;
    }
    std::string text = "The old file is back, from " + shown(*m_lastBackup) + ".";
    if (restored.value()) text += " The one it replaced: " + shown(*restored.value()) + ".";
    m_message = text;
    m_failure.reset();
    // Taken now because the next line clears the path that the log line still needs.
    const std::string restoredName = installerBaseName(*m_lastBackup);
    m_lastBackup.reset();
    // The old file holds the mode from before the last write, so the record has to go back with
    // it; otherwise a later removal would restore the wrong mode.
    storeModeRecord(m_modeRecordBeforeLastWrite);
    log("Hook install: put back " + restoredName);
    refresh();
    m_claudeDir.reset();
    emit changed();
}

// Moves what it can and reports both outcomes, so message and failure may be set together: one
// skill that will not move does not stop the rest.
void HookInstaller::moveClashesAside() {
    auto folder = granted();
    if (!folder) return;
    auto aside = asideFolder();
    if (!aside) return;
    if (Status made = HookInstallerFiles::makeFolders(*aside); !made) {
        m_failure = "Could not make " + shown(*aside) + ": " + made.message();
        m_claudeDir.reset();
        emit changed();
        return;
    }
    std::vector<std::string> moved, notMoved;
    for (const auto& name : m_clashes) {
        if (HookInstallerFiles::moveAside(*folder, name, *aside))
            moved.push_back(name);
        else
            notMoved.push_back(name);
    }
    m_showingClashes = false;
    if (moved.empty())
        m_message.reset();
    else
        m_message = "Moved aside: " + joined(moved, ", ") + ", into " + shown(*aside) +
                    ". Move one back into .claude/skills to use it again.";
    if (notMoved.empty())
        m_failure.reset();
    else
        m_failure = "Not moved: " + joined(notMoved, ", ") + ".";
    log("Hook install: skills moved aside " + quotedList(moved) + ", not moved " + quotedList(notMoved));
    // Looks again while the folder is still known, so names that could not be moved stay listed.
    // After the reset below, the list would come out empty.
    findClashes();
    m_claudeDir.reset();
    emit changed();
}

void HookInstaller::log(const std::string& text) const {
    if (m_options.log) m_options.log(text);
}

std::chrono::system_clock::time_point HookInstaller::now() const {
    return m_options.now ? m_options.now() : std::chrono::system_clock::now();
}

}  // namespace velmor
