/*
 * Installs the helper's files into the scripts folder and judges whether the set there is usable,
 * out of date or absent. helperState() runs the file checks in a fixed order, ending with a
 * content comparison against the package and a version check; helperLine() turns the answer into a
 * sentence. installHelper() checks the package's sources first, then place() builds a complete
 * folder and swaps it in. Installing and comparing both take their list from helperFiles(), though
 * the sweep link has checks of its own. Answers are kept under stamps of size and modification
 * time, so unchanged files are not read again.
 */
#include "Velmor/runner/VelmorRunnerFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Velmor/core/AppLog.h"
#include "Velmor/core/VelmorRemoved.h"
#include "platform/places/Places.h"
#include "shared/files/PrivateFiles.h"
#include "shared/files/ProgramPlaces.h"

namespace velmor {

namespace {

// stat follows links, so the sweep link passes only when the program it points at is a regular
// file this user may run. The regular-file test keeps out folders, whose execute bit only means
// they can be entered.
bool isExecutableFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// lstat looks at the link itself, so this is true even when the link's target is gone.
bool isLink(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Follows links, so a link whose target is gone does not exist here; sweepDeadLink() depends on
// that difference from isLink().
bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// Modification time and size as text, for example "1700000000.000000005 4096"; the nanoseconds are
// padded to nine digits. A path that cannot be read by stat gives the caller's two placeholders,
// so a file that appears or vanishes changes the stamp too.
std::string stampOf(const std::string& path, const char* missingTime, const char* missingSize) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::string(missingTime) + " " + missingSize;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%lld.%09ld %lld", static_cast<long long>(st.st_mtim.tv_sec),
                  st.st_mtim.tv_nsec, static_cast<long long>(st.st_size));
    return buf;
}

// A file that cannot be read on either side counts as different, so a failed read never passes for
// a match.
bool sameContents(const std::string& a, const std::string& b) {
    auto x = readFileLimited(a, 64 * 1024 * 1024);
    auto y = readFileLimited(b, 64 * 1024 * 1024);
    return x && y && *x == *y;
}

bool endsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

std::string realOr(const std::string& path) {
    char buf[PATH_MAX];
    if (::realpath(path.c_str(), buf)) return buf;
    return path;
}

Status copyFile(const std::string& from, const std::string& to, mode_t mode) {
    auto data = readFileLimited(from, 64 * 1024 * 1024);
    if (!data) return data.status();
    return writeFileAtomic(to, *data, mode);
}

// Removes a folder this code made, with what is in it; links are removed, never followed.
void removeTree(const std::string& dir) {
    // Errors are passed over: whatever cannot be removed stays, and the final rmdir then fails
    // because the folder is not empty.
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d)) {
            std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            const std::string path = dir + "/" + name;
            struct stat st {};
            if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                removeTree(path);
            else
                ::unlink(path.c_str());
        }
        ::closedir(d);
    }
    ::rmdir(dir.c_str());
}

// A folder that cannot be opened gives an empty list; ok, when passed, tells that apart from a
// folder with nothing in it.
std::vector<std::string> listNames(const std::string& dir, bool* ok = nullptr) {
    std::vector<std::string> names;
    DIR* d = ::opendir(dir.c_str());
    if (ok) *ok = d != nullptr;
    if (!d) return names;
    while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(d);
    // readdir promises no order. filesDiffer() joins its stamp in list order, so an unsorted list
    // could change the stamp while the files stay the same.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

VelmorRunnerFiles::VelmorRunnerFiles(Locations locations, QObject* parent)
    : QObject(parent), m_locations(std::move(locations)) {}

VelmorRunnerFiles::Locations VelmorRunnerFiles::installedLocations() {
    Locations out;
    Places places = Places::forCurrentUser();
    out.scriptsFolder = places.appScripts();
    // places is captured by copy because the function outlives this call.
    out.ensureFolder = [places](const std::string& path) { return places.ensure(path); };
    // $VELMOR_RESOURCES, when set and not empty, names the resource folder for the whole app (a
    // build tree run points it at the sources); the runner files come from it too, so a built
    // Velmor installs the helper it was built with.
    out.resourcesFolder = packageData();
    const std::string folder = ownFolder();
    out.sweepProgram = (folder.empty() ? std::string("/usr/lib/velmor") : folder) + "/velmor-sweep";
    out.programLink = [] { return ownProgramLink(); };
    return out;
}

// The program link counts as marked when taking the deleted mark off changes the text. The mark
// alone is not enough, since an upgrade leaves it too; the package's runner must also be missing.
bool VelmorRunnerFiles::removedRule(const std::string& programLink, bool packageRunnerThere) {
    return !packageRunnerThere && withoutDeletedMark(programLink) != programLink;
}

bool VelmorRunnerFiles::velmorRemoved() const {
    if (!m_locations.programLink) return false;
    auto script = bundledScript();
    return removedRule(m_locations.programLink(), script && exists(*script));
}

std::optional<std::string> VelmorRunnerFiles::resourcesFolder() const {
    if (m_bundleOverride) return m_bundleOverride;
    return m_locations.resourcesFolder;
}

// The override names the runner file itself, not its folder. runnerFolder() takes the parent of
// this path, so with an override the guard and the sweep are looked for beside that runner.
std::optional<std::string> VelmorRunnerFiles::runnerLocation() const {
    if (m_scriptOverride) return m_scriptOverride;
    if (m_locations.scriptsFolder) return *m_locations.scriptsFolder + "/" + kRunner;
    return std::nullopt;
}

std::optional<std::string> VelmorRunnerFiles::runnerFolder() const {
    auto location = runnerLocation();
    if (!location) return std::nullopt;
    return parentDir(*location);
}

std::optional<std::string> VelmorRunnerFiles::bundledScript() const {
    auto resources = resourcesFolder();
    if (!resources) return std::nullopt;
    return *resources + "/runner/" + kRunner;
}

std::optional<std::string> VelmorRunnerFiles::bundledEngine() const {
    auto resources = resourcesFolder();
    if (!resources) return std::nullopt;
    return *resources + "/engine";
}

bool VelmorRunnerFiles::installed() const {
    auto location = runnerLocation();
    return location && isExecutableFile(*location);
}

bool VelmorRunnerFiles::guardInstalled() const {
    auto folder = runnerFolder();
    return folder && isExecutableFile(*folder + "/" + kGuard);
}

bool VelmorRunnerFiles::sweepReady() const {
    // An overridden runner is not asked for a sweep, just as filesDiffer() does not compare its
    // files with the package.
    if (m_scriptOverride) return true;
    auto folder = runnerFolder();
    return folder && isExecutableFile(*folder + "/" + kSweep);
}

bool VelmorRunnerFiles::sweepDeadLink() const {
    auto folder = runnerFolder();
    if (!folder) return false;
    const std::string sweep = *folder + "/" + kSweep;
    // The link is there but its target is not, which filesState() reports as Velmor having moved.
    return isLink(sweep) && !exists(sweep);
}

bool VelmorRunnerFiles::sweepPresent() const {
    auto folder = runnerFolder();
    if (!folder) return false;
    const std::string sweep = *folder + "/" + kSweep;
    // isLink() is asked as well so that a dangling link still counts as present.
    return isLink(sweep) || exists(sweep);
}

std::optional<std::string> VelmorRunnerFiles::filesDiffer() {
    auto folder = runnerFolder();
    auto resources = resourcesFolder();
    if (m_scriptOverride || !folder || !resources) return std::nullopt;
    std::vector<VelmorRunnerFile> files;
    // The sweep is left out because it is installed as a link, not a copy; sweepReady() covers it.
    for (auto& f : helperFiles(*resources, m_locations.sweepProgram)) {
        if (f.name != kSweep) files.push_back(f);
    }
    // The stamp holds the folder and, for each file, the state of the packaged and the installed
    // copy. A change of time or size on either side therefore forces a new comparison.
    std::string stamp = *folder;
    for (const auto& f : files) {
        stamp += "|" + f.name + " " + stampOf(f.source, "-1.0", "-1");
        stamp += "|" + f.name + " " + stampOf(*folder + "/" + f.name, "-1.0", "-1");
    }
    // The kept answer may be absent, which means the files matched last time.
    if (stamp == m_filesStamp) return m_filesAnswer;
    m_filesStamp = stamp;
    m_filesAnswer.reset();
    // Missing files are looked for before any contents are read, so the person gets the more exact
    // reason. A dangling link is not called missing; it fails the content comparison below
    // instead.
    for (const auto& f : files) {
        const std::string there = *folder + "/" + f.name;
        if (!exists(there) && !isLink(there)) {
            m_filesAnswer = "its " + f.name + " is missing";
            return m_filesAnswer;
        }
    }
    for (const auto& f : files) {
        if (!sameContents(f.source, *folder + "/" + f.name)) {
            m_filesAnswer = "it is from another build of Velmor";
            return m_filesAnswer;
        }
    }
    return m_filesAnswer;
}

// Reads the number from the first line that starts with exactly "RUNNER_VERSION = "; an indented
// line does not count. "RUNNER_VERSION = 12" followed by a carriage return gives 12, while
// "RUNNER_VERSION = 12 # new" gives nothing, because the rest of the line must be one whole
// number. That first line decides: later ones are not tried when it is malformed.
std::optional<int> VelmorRunnerFiles::runnerVersion(const std::string& text) {
    static const std::string lead = "RUNNER_VERSION = ";
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t feed = text.find('\n', start);
        std::string line = text.substr(start, feed == std::string::npos ? std::string::npos : feed - start);
        if (line.compare(0, lead.size(), lead) == 0) {
            std::string rest = line.substr(lead.size());
            auto notSpace = [](char c) { return c != ' ' && c != '\t' && c != '\r'; };
            rest.erase(rest.begin(), std::find_if(rest.begin(), rest.end(), notSpace));
            rest.erase(std::find_if(rest.rbegin(), rest.rend(), notSpace).base(), rest.end());
            if (rest.empty()) return std::nullopt;
            std::size_t i = (rest[0] == '+' || rest[0] == '-') ? 1 : 0;
            // A lone sign is no number, and at most nine digits keeps the value within int, so
            // std::stoi below cannot throw.
            if (i == rest.size() || rest.size() - i > 9) return std::nullopt;
            for (std::size_t j = i; j < rest.size(); ++j) {
                if (rest[j] < '0' || rest[j] > '9') return std::nullopt;
            }
            return std::stoi(rest);
        }
        if (feed == std::string::npos) break;
        start = feed + 1;
    }
    return std::nullopt;
}

std::optional<int> VelmorRunnerFiles::bundledVersion() {
    return versionOf(bundledScript(), m_bundled);
}

std::optional<int> VelmorRunnerFiles::installedVersion() {
    return versionOf(runnerLocation(), m_installed);
}

std::optional<int> VelmorRunnerFiles::versionOf(const std::optional<std::string>& script,
                                                KnownVersion& known) {
    if (!script) return std::nullopt;
    struct stat st {};
    if (::stat(script->c_str(), &st) != 0) return std::nullopt;
    // The path is part of the stamp, so switching an override to another file reads that file even
    // when time and size are equal.
    const std::string stamp = *script + " " + stampOf(*script, "0", "0");
    if (stamp == known.stamp) return known.version;
    known.stamp = stamp;
    auto text = readFileLimited(*script, 4 * 1024 * 1024);
    // An unreadable or versionless script is remembered as no version, and is not read again until
    // its stamp changes.
    known.version = text ? runnerVersion(*text) : std::nullopt;
    return known.version;
}

VelmorHelperState VelmorRunnerFiles::helperState(std::optional<int> reportedVersion) {
    VelmorHelperState state = filesState(reportedVersion);
    // A Ready helper is never marked removed: it still works from the scripts folder even if the
    // package is gone.
    state.removed = state.kind != VelmorHelperState::Kind::Ready && velmorRemoved();
    return state;
}

// The first failing check gives the reason, so the order runs from what is absent to what merely
// differs. The sweep must be checked here because filesDiffer() skips it.
VelmorHelperState VelmorRunnerFiles::filesState(std::optional<int> reportedVersion) {
    using Kind = VelmorHelperState::Kind;
    if (!installed()) return {Kind::NotInstalled, {}};
    if (!guardInstalled()) return {Kind::NeedsUpdate, "its guard is missing"};
    if (!sweepReady()) {
        if (sweepDeadLink()) return {Kind::NeedsUpdate, "Velmor moved since it was installed"};
        if (sweepPresent()) return {Kind::NeedsUpdate, "its sweep cannot run"};
        return {Kind::NeedsUpdate, "its sweep is missing"};
    }
    if (auto reason = filesDiffer()) return {Kind::NeedsUpdate, *reason};
    // The reported version comes from the caller. With 3 reported and 4 in the package, the reason
    // reads "it is version 3, this Velmor needs 4"; an unknown version on either side is not held
    // against the helper.
    if (reportedVersion) {
        auto bundled = bundledVersion();
        if (bundled && *bundled != *reportedVersion) {
            return {Kind::NeedsUpdate, "it is version " + std::to_string(*reportedVersion) +
                                           ", this Velmor needs " + std::to_string(*bundled)};
        }
    }
    return {Kind::Ready, {}};
}

std::optional<std::string> VelmorRunnerFiles::helperLine(std::optional<int> reportedVersion) {
    auto state = helperState(reportedVersion);
    // Checked before the kind, since a removed Velmor has nothing to install or update from and
    // the other sentences would send the person to a step that cannot work.
    if (state.removed) return std::string(removed::kTitle) + ". " + removed::kExplanation;
    switch (state.kind) {
        case VelmorHelperState::Kind::NotInstalled:
            return "This needs the helper (step 3).";
        case VelmorHelperState::Kind::Ready:
            return std::nullopt;
        case VelmorHelperState::Kind::NeedsUpdate:
            return "The helper needs updating first: " + state.reason + ". Click Update the Helper.";
    }
    return std::nullopt;
}

std::vector<VelmorRunnerFile> VelmorRunnerFiles::helperFiles(const std::string& resourcesFolder,
                                                             const std::string& sweepProgram) {
    const std::string runner = resourcesFolder + "/runner";
    std::vector<VelmorRunnerFile> files = {
        {kRunner, runner + "/" + kRunner},
        {kGuard, runner + "/" + kGuard},
        {kSweep, sweepProgram},
        {kTools, runner + "/" + kTools},
    };
    // Python files are found by listing the folder, so a new module in the package is installed
    // and compared without being named here. If the folder cannot be read, only the fixed entries
    // remain, and installHelper() refuses such a list.
    for (const auto& name : listNames(runner)) {
        if (endsWith(name, ".py")) files.push_back({name, runner + "/" + name});
    }
    return files;
}

Status VelmorRunnerFiles::place(const std::vector<VelmorRunnerFile>& files, const std::string& target) {
    // The new set is made whole in a folder beside the target and swapped in with one rename, so
    // a failure at any point leaves the old set as it was, never old and new mixed.
    std::string tmpl = target + ".placing-XXXXXX";
    // mkdtemp replaces the X characters in tmpl itself. The folder lies beside the target so that
    // both are normally on one file system, which rename needs.
    if (!::mkdtemp(tmpl.data())) return Status::fromErrno(errno, "Could not make a folder beside " + target);
    const std::string staging = tmpl;
    for (const auto& f : files) {
        const std::string staged = staging + "/" + f.name;
        Status done;
        if (f.name == kSweep) {
            // The link gets the resolved path, so it points straight at the program and not
            // through another link.
            if (::symlink(realOr(f.source).c_str(), staged.c_str()) != 0) {
                done = Status::fromErrno(errno, "Could not link " + f.name);
            }
        } else {
            // Python modules are only read, so they get 0644; the programs need the execute bits
            // that installed() and guardInstalled() test.
            done = copyFile(f.source, staged, endsWith(f.name, ".py") ? 0644 : 0755);
        }
        if (!done) {
            removeTree(staging);
            return done;
        }
    }
    // Exchange swaps the two folders in one step, so there is no moment at which the target is
    // missing.
    if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
        removeTree(staging);  // now the old set
        return Status::ok();
    }
    // Exchange needs both names to exist. On a first install without a target folder, a plain
    // rename is enough.
    if (errno == ENOENT && ::rename(staging.c_str(), target.c_str()) == 0) return Status::ok();
    // EINVAL is the answer of a file system that does not support exchange and leads to the
    // fallback below; other errors end the install.
    if (errno != EINVAL) {
        Status failed = Status::fromErrno(errno, "Could not put the runner files in place");
        removeTree(staging);
        return failed;
    }
    // A file system without exchange: the old set steps aside first and comes back on failure.
    std::string asideTmpl = target + ".old-XXXXXX";
    if (!::mkdtemp(asideTmpl.data())) {
        Status failed = Status::fromErrno(errno, "Could not make a folder beside " + target);
        removeTree(staging);
        return failed;
    }
    // The old folder is moved under a new name inside the aside folder, so one removeTree() clears
    // both after success.
    const std::string aside = asideTmpl + "/scripts";
    if (::rename(target.c_str(), aside.c_str()) != 0 || ::rename(staging.c_str(), target.c_str()) != 0) {
        // Made before the rename back, which could overwrite errno and hide the real cause.
        Status failed = Status::fromErrno(errno, "Could not put the runner files in place");
        ::rename(aside.c_str(), target.c_str());
        removeTree(staging);
        removeTree(asideTmpl);
        return failed;
    }
    removeTree(asideTmpl);
    return Status::ok();
}

std::optional<std::string> VelmorRunnerFiles::installHelper() {
    auto folder = m_locations.scriptsFolder;
    auto resources = resourcesFolder();
    if (!folder || !resources) return "This copy of Velmor has no helper inside it. Download Velmor again.";
    auto files = helperFiles(*resources, m_locations.sweepProgram);
    bool anyPy = false;
    for (const auto& f : files) {
        // The fixed programs must be executable in the package as well as readable; the Python
        // files need only be readable. All sources are checked before anything is written.
        const bool fixed = f.name == kRunner || f.name == kGuard || f.name == kSweep || f.name == kTools;
        if (endsWith(f.name, ".py")) anyPy = true;
        if (::access(f.source.c_str(), R_OK) != 0 || (fixed && !isExecutableFile(f.source))) {
            return "This copy of Velmor is missing a runner file. Download Velmor again.";
        }
    }
    if (!anyPy) return "This copy of Velmor is missing a runner file. Download Velmor again.";
    // Without ensureFolder, a folder that already exists is accepted as it is; its permissions are
    // not changed.
    Status ready = m_locations.ensureFolder ? m_locations.ensureFolder(*folder)
                                            : (::mkdir(folder->c_str(), 0700) == 0 || errno == EEXIST
                                                   ? Status::ok()
                                                   : Status::fromErrno(errno, "Could not make " + *folder));
    Status placed = ready ? place(files, *folder) : ready;
    // Counted on failure too, so anything cached by placeCount() is read again after each attempt
    // that gets this far.
    ++m_placeCount;
    if (!placed) {
        // A refused write gets its own sentence, because the person can mend it by changing the
        // folder's permissions.
        if (placed.code() == Status::Code::Denied) {
            return "This computer did not let Velmor write to its helper folder " + *folder +
                   ". Check that folder's permissions, then try again.";
        }
        return "Could not copy the runner files: " + placed.message();
    }
    std::string names;
    for (const auto& f : files) names += (names.empty() ? "" : ", ") + f.name;
    appendAppLog("Velmor helper: installed " + names + " (the sweep a link) in " + *folder);
    // Sent only once the new set is in place, so a listener that calls helperState() sees the new
    // files.
    emit filesPlaced();
    return std::nullopt;
}

}  // namespace velmor
