/*
 * Keeps a browser-like history and turns its current entry into the value the view shows.
 * Navigation changes the history and index, signals that, and calls load(), which reads the
 * document, settles on a text or a problem line, and hands the result to publish(). Links enter
 * through follow(), which ends in open(), a copied link or a toast. Document reads go through
 * root() and url(), so the override and the folder limits hold for each of them.
 */
#include "Velmor/sheet/VelmorSheetModel.h"

#include <dirent.h>
#include <sys/stat.h>

#include <QPointer>
#include <cctype>

#include "Velmor/core/PathText.h"
#include "Velmor/docs/VelmorLink.h"
#include "Velmor/docs/VelmorMarkdown.h"
#include "Velmor/sheet/SheetFileRead.h"
#include "Velmor/sheet/VelmorPageVisits.h"

namespace velmor {

namespace {

std::string lastComponent(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool sheetRegularFileAt(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A link's scheme ("https" of "https://…"), empty for a plain path.
std::string schemeOf(const std::string& link) {
    if (link.empty() || !std::isalpha(static_cast<unsigned char>(link.front()))) {
        return {};
    }
    for (std::size_t i = 1; i < link.size(); ++i) {
        const char c = link[i];
        if (c == ':') {
            return link.substr(0, i);
        }
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') {
            return {};
        }
    }
    return {};
}

// A relative link joined to the document's folder, with "." and ".." applied; none when it
// climbs above the root.
std::optional<std::string> joinedBelow(const std::string& docPath, std::string link) {
    // The part after "#" or "?" names no file, so "b.md#part" is looked up as "b.md".
    const std::size_t cut = link.find_first_of("#?");
    if (cut != std::string::npos) {
        link.resize(cut);
    }
    std::vector<std::string> parts;
    if (link.rfind("/", 0) != 0) {
        std::size_t start = 0;
        const std::size_t slash = docPath.rfind('/');
        const std::string folder = slash == std::string::npos ? "" : docPath.substr(0, slash);
        while (!folder.empty() && start <= folder.size()) {
            const std::size_t next = folder.find('/', start);
            parts.push_back(
                folder.substr(start, next == std::string::npos ? std::string::npos : next - start));
            if (next == std::string::npos) break;
            start = next + 1;
        }
    }
    std::size_t start = 0;
    while (start <= link.size()) {
        const std::size_t next = link.find('/', start);
        const std::string piece =
            link.substr(start, next == std::string::npos ? std::string::npos : next - start);
        if (piece == "..") {
            // From "guide/a.md", the link "../c.md" gives "c.md"; "../../c.md" has no folder left
            // to drop and gives none.
            if (parts.empty()) return std::nullopt;
            parts.pop_back();
        } else if (!piece.empty() && piece != ".") {
            parts.push_back(piece);
        }
        if (next == std::string::npos) break;
        start = next + 1;
    }
    std::string out;
    for (const std::string& p : parts) {
        out += (out.empty() ? "" : "/") + p;
    }
    // Also turns down an empty result and names that begin with a dot.
    if (!VelmorDocRef::isCleanPath(out)) {
        return std::nullopt;
    }
    return out;
}

}  // namespace

VelmorSheetModel::VelmorSheetModel(Deps services, QObject* parent)
    : QObject(parent), m_services(std::move(services)) {
    m_toastTimer.setSingleShot(true);
    m_flashTimer.setSingleShot(true);
    connect(&m_toastTimer, &QTimer::timeout, this, [this] {
        m_toast.reset();
        emit toastChanged();
    });
    connect(&m_flashTimer, &QTimer::timeout, this, [this] {
        m_highlight.reset();
        emit highlightChanged();
    });
}

std::optional<VelmorLocation> VelmorSheetModel::current() const {
    if (m_index >= 0 && m_index < static_cast<int>(m_history.size())) {
        return m_history[static_cast<std::size_t>(m_index)];
    }
    return std::nullopt;
}

std::optional<std::string> VelmorSheetModel::dataRoot() const {
    if (velmorRootOverride) {
        return velmorRootOverride;
    }
    return m_services.roots.data();
}

// Works on a copy, so links are resolved under the same root that dataRoot() reports while the
// services stay unchanged.
SheetRoots VelmorSheetModel::rootsWithOverride() const {
    SheetRoots roots = m_services.roots;
    if (velmorRootOverride) {
        // The root is captured by value, so the returned roots do not follow a later change of the
        // override.
        roots.dataRoot = [root = *velmorRootOverride] { return std::optional<std::string>(root); };
    }
    return roots;
}

// A repo name must be a single path piece; the ban on a leading dot also shuts out "..".
bool VelmorSheetModel::isRepoName(const std::string& name) {
    return !name.empty() && name.front() != '.' && name.find('/') == std::string::npos;
}

VelmorDocRef VelmorSheetModel::resolving(const std::string& text, const std::string& home) const {
    return VelmorDocRef::resolving(text, home, rootsWithOverride());
}

void VelmorSheetModel::start() {
    if (!current()) {
        show(VelmorPage::Today);
    }
}

// Asking for the plain page already in front adds no entry. With a document or task on that page
// it is a real move, back to the plain page.
void VelmorSheetModel::show(VelmorPage page) {
    const auto now = current();
    if (now && now->page == page && !now->doc && !now->task) {
        return;
    }
    push(VelmorLocation{page, std::nullopt, std::nullopt, std::nullopt});
}

void VelmorSheetModel::showTask(const std::string& id) {
    const auto now = current();
    if (now && now->page == VelmorPage::Today && !now->doc && now->task == id) return;
    push(VelmorLocation{VelmorPage::Today, std::nullopt, std::nullopt, id});
}

// A second toast replaces the first and starts the full time again.
void VelmorSheetModel::showToast(const std::string& text) {
    m_toast = text;
    m_toastTimer.start(m_services.toastMs);
    emit toastChanged();
}

// Leaves the chat for the nearest earlier entry on another page, or for Today if there is none.
// Away from the chat it only makes sure that something is shown.
void VelmorSheetModel::showPages() {
    const auto now = current();
    if (!now || now->page != VelmorPage::Chat) {
        start();
        return;
    }
    for (int i = m_index - 1; i >= 0; --i) {
        if (m_history[static_cast<std::size_t>(i)].page != VelmorPage::Chat) {
            // Added as a new entry, so Back returns to the chat: Today, Files, Chat becomes Today,
            // Files, Chat, Files. push() takes its argument by value, so the entry is copied
            // before the history is resized.
            push(m_history[static_cast<std::size_t>(i)]);
            return;
        }
    }
    push(VelmorLocation{VelmorPage::Today, std::nullopt, std::nullopt, std::nullopt});
}

void VelmorSheetModel::open(const VelmorDocRef& ref, std::optional<int> line,
                            std::optional<VelmorPage> page) {
    if (!page) {
        // Without a given page, data-folder documents under "decisions/" go to Decisions; the
        // rest, including a repo's own "decisions/", go to Files.
        page = !ref.repo && ref.path.rfind("decisions/", 0) == 0 ? VelmorPage::Decisions : VelmorPage::Files;
    }
    VelmorLocation location{*page, ref, line, std::nullopt};
    const auto now = current();
    // The same document on the same page replaces its entry, so a new line can be flashed without
    // another step for Back, and the entries ahead survive.
    if (now && now->doc == ref && now->page == *page) {
        m_history[static_cast<std::size_t>(m_index)] = location;
        emit historyChanged();
        load(0);
        return;
    }
    push(std::move(location));
}

void VelmorSheetModel::push(VelmorLocation location) {
    // A new move drops the entries ahead of the current one, so Forward has nowhere to go after
    // it.
    m_history.resize(static_cast<std::size_t>(m_index + 1));
    m_history.push_back(std::move(location));
    const int last = static_cast<int>(m_history.size()) - 1;
    // Offsets are keyed by history index and must go with the dropped entries. At index 2 of five,
    // the new entry takes index 3, so offsets 3 and 4 are erased and the new one inherits none.
    for (auto it = m_offsets.begin(); it != m_offsets.end();) {
        it = it->first >= last ? m_offsets.erase(it) : std::next(it);
    }
    m_index = last;
    emit historyChanged();
    load(1);
}

void VelmorSheetModel::back() {
    if (m_index <= 0) {
        return;
    }
    --m_index;
    // The line is forgotten, so returning to a document neither jumps to it nor flashes it again.
    m_history[static_cast<std::size_t>(m_index)].line.reset();
    emit historyChanged();
    load(-1);
}

void VelmorSheetModel::forward() {
    if (!canGoForward()) {
        return;
    }
    ++m_index;
    m_history[static_cast<std::size_t>(m_index)].line.reset();
    emit historyChanged();
    load(1);
}

void VelmorSheetModel::flash(int block) {
    m_highlight = block;
    m_flashTimer.start(m_services.flashMs);
    emit highlightChanged();
}

// None means that the data folder is not set, the repo name is not a single piece, or the lookup
// does not know the repo. Callers must test for it before joining a path.
std::optional<std::string> VelmorSheetModel::root(const VelmorDocRef& ref) const {
    if (!ref.repo) {
        return dataRoot();
    }
    if (!isRepoName(*ref.repo) || !m_services.roots.repoPath) {
        return std::nullopt;
    }
    return m_services.roots.repoPath(*ref.repo);
}

// Asks only for a regular file of any kind; url() adds the Markdown name and the check that the
// file stays within its root.
bool VelmorSheetModel::exists(const VelmorDocRef& ref) const {
    const auto r = root(ref);
    return r && sheetRegularFileAt(*r + "/" + ref.path);
}

std::optional<std::string> VelmorSheetModel::url(const VelmorDocRef& ref) const {
    if (!SheetFileRead::markdownName(lastComponent(ref.path))) {
        return std::nullopt;
    }
    const auto r = root(ref);
    if (!r || !pathtext::isFolder(*r)) {
        return std::nullopt;
    }
    const std::string candidate = *r + "/" + ref.path;
    // Both sides are resolved before comparing, so a link that leads out of the root is refused.
    // The name is tested again on the resolved path, because "a.md" may be a link to a file of
    // another kind.
    const std::string resolved = pathtext::resolvedPath(candidate);
    const std::string base = pathtext::resolvedPath(*r);
    if (!pathtext::inOrUnder(resolved, base) || resolved == base ||
        !SheetFileRead::markdownName(lastComponent(resolved))) {
        return std::nullopt;
    }
    return candidate;
}

// Gives bare names, folders and hidden entries included, in the order the system returns them. No
// root and a folder that cannot be opened both give an empty list.
std::vector<std::string> VelmorSheetModel::list(const std::string& folder,
                                                const std::optional<std::string>& root) {
    std::vector<std::string> names;
    if (!root) {
        return names;
    }
    const std::string path = folder.empty() ? *root : *root + "/" + folder;
    DIR* dir = ::opendir(path.c_str());
    if (!dir) {
        return names;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    ::closedir(dir);
    return names;
}

VelmorDoc VelmorSheetModel::parse(const std::string& text, const VelmorDocRef& ref) const {
    if (m_services.parser) {
        return m_services.parser(text, ref);
    }
    // Code spans that name a file of the document's root become links; each folder is listed once.
    const std::optional<std::string> r = root(ref);
    std::map<std::string, std::vector<std::string>> listed;
    const VelmorLink::Exists exists = [&r](const std::string& path) {
        return r && sheetRegularFileAt(*r + "/" + path);
    };
    const VelmorLink::List listing = [&r, &listed](const std::string& folder) {
        auto it = listed.find(folder);
        // A folder that cannot be opened is remembered too, as an empty list, so it is not tried
        // again in this parse.
        if (it == listed.end()) it = listed.emplace(folder, list(folder, r)).first;
        return it->second;
    };
    const VelmorMarkdown::Linker linker = [&](std::string_view code) {
        return VelmorLink::codePath(code, ref.path, exists, listing);
    };
    return VelmorMarkdown::parse(text, linker, false);
}

void VelmorSheetModel::copy(const std::string& text) const {
    if (m_services.copy) {
        m_services.copy(text);
    }
}

// Direction 0 means a reload in place and publishes before returning. Any other value is a move,
// and on screen it is published one turn of the event loop later.
void VelmorSheetModel::load(double direction) {
    // The old highlight goes first: its block id belongs to the previous document, and a late
    // timeout would end the new flash early.
    m_flashTimer.stop();
    const bool hadHighlight = m_highlight.has_value();
    m_highlight.reset();
    m_doc.reset();
    m_problem.reset();
    m_allow.reset();
    if (hadHighlight) {
        emit highlightChanged();
    }
    std::optional<int> scrollTarget;
    const auto location = current();
    if (location && location->doc) {
        const VelmorDocRef& ref = *location->doc;
        // Starts as Missing, so a document that url() refuses is reported like an unreadable one
        // without being read.
        SheetFileRead::Read read{SheetFileRead::Refusal::Missing, {}};
        const auto r = root(ref);
        if (url(ref) && r) {
            read = SheetFileRead::document(*r, ref.path);
        }
        if (read.refusal == SheetFileRead::Refusal::None) {
            m_doc = parse(read.text, ref);
            if (location->line) {
                if (const VelmorBlock* block = m_doc->block(*location->line)) {
                    scrollTarget = block->id;
                    // When block() gives a block for a line ahead of the first one, the view still
                    // scrolls there but nothing flashes.
                    if (*location->line >= 1 && *location->line >= m_doc->blocks.front().line) {
                        flash(block->id);
                    }
                }
            }
        } else if (!dataRoot()) {
            // Comes before the repo cases, so a missing data folder is the reported problem even
            // for a repo document.
            m_problem = kNoFolder;
        } else if (ref.repo && !r) {
            // A known place without access yet is kept in m_allow and gets the softer text;
            // otherwise the person is sent to the Folders page.
            m_allow =
                m_services.roots.ungrantedPlace ? m_services.roots.ungrantedPlace(ref.repo) : std::nullopt;
            m_problem =
                m_allow
                    ? "Velmor can't see " + *ref.repo + " yet."
                    : *ref.repo + " is not in the folders Velmor sees. Add its folder on the Folders page.";
        } else if (read.refusal == SheetFileRead::Refusal::TooLarge) {
            m_problem = "Too large to show here: " + (ref.repo ? *ref.repo + " \u00b7 " : std::string()) +
                        ref.path + ". Open it in your editor.";
        } else {
            m_problem = "Cannot read " + (ref.repo ? *ref.repo + " \u00b7 " : std::string()) + ref.path;
        }
    }
    Shown next;
    // Token and origin count from what was last published, so a load replaced while waiting uses
    // up no number and is not taken for the page left.
    next.token = m_shown.token + 1;
    next.index = m_index;
    next.location = location;
    next.doc = m_doc;
    next.problem = m_problem;
    next.allow = m_allow;
    next.scrollTarget = scrollTarget;
    next.from = m_shown.location;
    if (location && location->page == VelmorPage::Settings && !location->doc && m_services.settingsVisited) {
        m_services.settingsVisited();
    }
    if (location && m_services.log) {
        m_services.log("Velmor sheet " + pageRaw(location->page) + (m_problem ? " (not shown)" : ""));
    }
    if (direction != 0 && m_onScreen) {
        m_direction = direction;
        // Quick moves overwrite one waiting value: after two Back presses in one turn, the first
        // timer publishes the newest and the second finds nothing.
        m_pending = std::move(next);
        QPointer<VelmorSheetModel> self(this);
        QTimer::singleShot(0, this, [self] {
            if (!self || !self->m_pending) return;
            Shown taken = std::move(*self->m_pending);
            self->m_pending.reset();
            self->publish(std::move(taken));
        });
        return;
    }
    // Drops a waiting move, which would otherwise publish its older value over this one.
    m_pending.reset();
    publish(std::move(next));
}

void VelmorSheetModel::publish(Shown shown) {
    if (m_services.visits) {
        const std::optional<VelmorPage> plain = shown.location ? shown.location->plainPage() : std::nullopt;
        // Visits are set before m_shown and its signal, so listeners to shownChanged read the new
        // numbers, while those told by the visits still find the previous m_shown.
        m_services.visits->set(plain, shown.token);
    }
    m_shown = std::move(shown);
    emit shownChanged();
}

// Works out a path below the root of the document holding the link, in a way that depends on the
// link's form, then opens it or explains in a toast. The result stays in the same repo or data
// folder as that document.
void VelmorSheetModel::follow(const std::string& link, const VelmorDocRef& from, VelmorPage page) {
    const std::string scheme = schemeOf(link);
    // Links with other schemes, such as web addresses, are put on the clipboard and never opened
    // from here.
    if (!scheme.empty() && scheme != "file" && scheme != "velmor") {
        copy(link);
        showToast("Link copied: " + link);
        return;
    }
    std::optional<std::string> path;
    if (scheme == "velmor") {
        // A file named from the document's root, as code spans link to it.
        const VelmorLink sorted = VelmorLink::classify(link, from.path, [&](const std::string& p) {
            return exists(VelmorDocRef{from.repo, p});
        });
        if (sorted.kind == VelmorLink::Kind::Local) path = sorted.text;
    } else if (scheme.empty() && link.rfind("/", 0) != 0) {
        path = joinedBelow(from.path, link);
    } else if (scheme == "file" || link.rfind("/", 0) == 0) {
        // An absolute place counts only when it lies below the document's own root.
        const std::string raw = scheme == "file" ? link.substr(link.rfind("file://", 0) == 0 ? 7 : 5) : link;
        if (const auto r = root(from)) {
            path = VelmorDocRef::inside(VelmorDocRef::canonical(raw), *r);
        }
    }
    if (path && exists(VelmorDocRef{from.repo, *path})) {
        if (SheetFileRead::markdownName(lastComponent(*path))) {
            open(VelmorDocRef{from.repo, *path}, std::nullopt, page);
        } else {
            showToast("Only markdown opens here: " + *path);
        }
        return;
    }
    // A Markdown file that does not exist is opened all the same, so its page shows the problem
    // line and Back works as usual.
    if (path && SheetFileRead::markdownName(lastComponent(*path))) {
        open(VelmorDocRef{from.repo, *path}, std::nullopt, page);
        return;
    }
    showToast(from.repo ? "Not in " + *from.repo + ": " + link : "Not in your Velmor folder: " + link);
}

// True means the file was handed over, not that an app opened it; a later failure arrives through
// the callback.
bool VelmorSheetModel::openInEditor() {
    const auto location = current();
    if (!location || !location->doc) {
        return false;
    }
    const auto u = url(*location->doc);
    if (!u) {
        return false;
    }
    // The resolved path is both tested and handed over, so the app gets the very file that passed.
    // The test is made anew because the file may have changed since it was loaded.
    const std::string resolved = pathtext::resolvedPath(*u);
    if (SheetFileRead::markdownName(lastComponent(resolved)) && sheetRegularFileAt(resolved)) {
        // A desktop with no app for the file opens nothing: the person hears why.
        QPointer<VelmorSheetModel> self(this);
        auto refused = [self] {
            // The callback may come after the model is gone.
            if (!self) return;
            self->showToast(kNoEditor);
            if (self->m_services.log) self->m_services.log("Velmor sheet: no app took the file to open");
        };
        if (!m_services.openFile) {
            refused();
            return false;
        }
        m_services.openFile(resolved, refused);
        return true;
    }
    if (m_services.log) {
        m_services.log("Velmor sheet: Open refused, the file is no longer a Markdown file in its folder");
    }
    return false;
}

}  // namespace velmor
