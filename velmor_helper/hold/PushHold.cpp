/*
 * Finds pushes that sessions left in held repositories, shows each as a card and sends it once the
 * user agrees. scan reads the refs, raise makes a private copy and a card, and the answer comes
 * back through answered to release and finish. Scans, copies and git runs happen one after another
 * on the engine's thread, where queue puts them, while open works on its caller's thread. m_lock
 * guards the live sessions, project folders, shown cards and stuck refs that both sides use. It is
 * not held while git runs or trees are copied.
 */
#include "velmor_helper/hold/PushHold.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <asio/post.hpp>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "shared/files/PrivateFiles.h"
#include "shared/link/HelperWire.h"
#include "velmor_helper/door/ShimDoor.h"
#include "velmor_helper/guard/GuardText.h"
#include "velmor_helper/guard/Sha256Stream.h"
#include "velmor_helper/hold/HoldChecks.h"

namespace velmor {
namespace {

namespace fs = std::filesystem;

constexpr int kCopyTries = 4;
constexpr std::chrono::milliseconds kCopyPause{50};

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Falls back to the path as given when it can't be resolved, for instance because it doesn't
// exist.
std::string realOr(const std::string& path) {
    if (char* real = ::realpath(path.c_str(), nullptr)) {
        std::string out = real;
        std::free(real);
        return out;
    }
    return path;
}

// The names come in no set order, and a folder that can't be opened looks like an empty one.
std::vector<std::string> listing(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return names;
    while (dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(std::move(name));
    }
    ::closedir(dir);
    return names;
}

// Chooses between two refusal texts in raise; whether the address may be used is decided by
// HoldChecks::allowedURL.
bool localAddress(const std::string& address) {
    return startsWith(address, "/") || startsWith(address, ".") ||
           startsWith(guardtext::asciiLower(address), "file:");
}

std::string trimmed(const std::string& text) {
    auto space = [](unsigned char c) { return std::isspace(c) != 0; };
    // For blank text the first search stops at the end and the second at the beginning, so begin <
    // end fails and the result is empty.
    auto begin = std::find_if_not(text.begin(), text.end(), space);
    auto end = std::find_if_not(text.rbegin(), text.rend(), space).base();
    return begin < end ? std::string(begin, end) : std::string();
}

// The SHA-256 of a file's bytes in lower-case hex, or nothing when it cannot be read.
std::optional<std::string> fileDigest(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    Sha256Stream digest;
    char buffer[65536];
    do {
        in.read(buffer, sizeof buffer);
        // The last read usually comes up short and sets the fail state, yet gcount still has its
        // bytes, so they are added before the loop tests the stream.
        digest.add(std::string_view(buffer, static_cast<std::size_t>(in.gcount())));
    } while (in);
    if (in.bad()) return std::nullopt;
    return digest.hexDigest();
}

}  // namespace

// The id becomes a folder name below m_root, so this strict form keeps slashes and dots out of the
// path. It also keeps the ".pruned-" and ".project-" entries out of scanAll.
bool PushHold::isSessionID(const std::string& text) {
    return text.size() == 32 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

PushHold::Environment PushHold::holdEnvironment(const Environment& given) {
    static const std::set<std::string> kKeptGit = {"GIT_SSH", "GIT_SSH_COMMAND", "GIT_ASKPASS",
                                                   "GIT_SSH_VARIANT"};
    Environment env;
    // Variables such as GIT_DIR or GIT_WORK_TREE would point git at another repository, so of the
    // GIT_ names only those that choose the ssh program or the password helper pass.
    for (const auto& [name, value] : given)
        if (!startsWith(name, "GIT_") || kKeptGit.count(name)) env[name] = value;
    // Git runs here with no one at a terminal, so it must fail instead of asking for a user name.
    env["GIT_TERMINAL_PROMPT"] = "0";
    for (const char* name : {"GIT_CONFIG_NOSYSTEM", "GIT_CONFIG_GLOBAL"})
        if (auto it = given.find(name); it != given.end()) env[name] = it->second;
    // A variable set to nothing is left out altogether, so git sees it as unset.
    std::erase_if(env, [](const auto& entry) { return entry.second.empty(); });
    return env;
}

std::string PushHold::lfsAddress(const std::string& address) {
    if (!startsWith(guardtext::asciiLower(address), "https://")) return address;
    std::string out = address;
    if (endsWith(out, "/")) out.pop_back();
    if (!endsWith(out, ".git")) out += ".git";
    return out + "/info/lfs";
}

PushHold::PushHold(std::string root, std::string work, std::shared_ptr<ApprovalCardDesk> desk,
                   std::shared_ptr<HelperLog> log, std::string git, Environment env, Timing timing)
    : m_root(std::move(root)),
      m_work(std::move(work)),
      m_desk(std::move(desk)),
      m_log(std::move(log)),
      m_git(std::move(git)),
      m_env(std::move(env)),
      m_timing(timing),
      m_engine(std::make_shared<Engine>()) {
    // The thread holds the engine, not the hold, so the context stays valid even when the
    // destructor detaches the thread.
    m_thread = std::thread([engine = m_engine] { engine->io.run(); });
}

Result<std::shared_ptr<PushHold>> PushHold::make(const std::string& root, const std::string& work,
                                                 std::shared_ptr<ApprovalCardDesk> desk,
                                                 std::shared_ptr<HelperLog> log, const std::string& git,
                                                 const Environment& environment, Timing timing) {
    // Both folders must pass before anything below them is deleted.
    if (Status own = ShimDoor::ownFolder(root); !own) return own;
    if (Status own = ShimDoor::ownFolder(work); !own) return own;
    std::string realWork = realOr(work);
    // Copies of an earlier run are never reused.
    std::error_code ignored;
    for (const auto& name : listing(realWork)) {
        std::string path = realWork + "/" + name;
        if (startsWith(path, realWork + "/")) fs::remove_all(path, ignored);
    }
    // A prune an earlier run did not finish.
    // And the project record of a session whose folder is gone.
    const std::string realRoot = realOr(root);
    for (const auto& name : listing(realRoot)) {
        if (startsWith(name, ".pruned-")) fs::remove_all(realRoot + "/" + name, ignored);
        // ".project-" has nine characters, so substr(9) is the session id whose folder is looked
        // for.
        if (startsWith(name, ".project-") && !fs::exists(realRoot + "/" + name.substr(9), ignored))
            ::unlink((realRoot + "/" + name).c_str());
    }
    // The environment is filtered once here, and each later git run starts from that result.
    return std::shared_ptr<PushHold>(new PushHold(realOr(root), realWork, std::move(desk), std::move(log),
                                                  git, holdEnvironment(environment), timing));
}

Result<std::shared_ptr<PushHold>> PushHold::make(const std::string& root, const std::string& work,
                                                 std::shared_ptr<ApprovalCardDesk> desk,
                                                 std::shared_ptr<HelperLog> log, const std::string& git,
                                                 const Environment& environment) {
    return make(root, work, std::move(desk), std::move(log), git, environment, Timing{});
}

PushHold::~PushHold() {
    m_engine->keep.reset();
    m_engine->io.stop();
    // A work item can hold the last reference to the hold, and then this runs on the engine's own
    // thread, which cannot join itself.
    if (m_thread.get_id() == std::this_thread::get_id()) {
        // Let go by work on its own thread: the thread ends by itself, keeping the context.
        m_timer.reset();
        m_thread.detach();
    } else if (m_thread.joinable()) {
        // Joined before the timer is reset, so no handler can still be using it.
        m_thread.join();
        m_timer.reset();
    }
}

template <typename F>
void PushHold::queue(F work) {
    // Only a weak reference waits in the queue, so work for a hold that is gone is dropped. While
    // an item runs, self keeps the hold alive. Work queued from the engine's thread runs later,
    // never nested in the current item.
    asio::post(m_engine->io, [weak = weak_from_this(), work = std::move(work)]() mutable {
        if (auto self = weak.lock()) work(*self);
    });
}

// Work runs in the order it was queued, so true means that everything queued before this call has
// finished. On the engine's own thread it could only time out.
bool PushHold::settle(std::chrono::milliseconds wait) {
    OneShot<bool> done;
    queue([done](PushHold&) mutable { done.set(true); });
    return done.waitFor(wait).has_value();
}

void PushHold::say(const std::string& line) {
    if (m_log) m_log->say(line);
}

void PushHold::lookAll() {
    queue([](PushHold& hold) { hold.scanAll(); });
}

void PushHold::look(const std::string& session) {
    queue([session](PushHold& hold) { hold.scan(session); });
}

void PushHold::closed(const std::string& session) {
    queue([session](PushHold& hold) {
        {
            std::lock_guard hold_(hold.m_lock);
            hold.m_live.erase(session);
        }
        // scan takes m_lock itself, so the lock is let go first. With the session no longer live,
        // a scan that finds no refs goes on to prune its folder.
        hold.scan(session);
    });
}

// Returns the folder the session's pushes are held in. The session stays live, and so is not
// pruned, until closed is called for it.
Result<std::string, AgentSeamError> PushHold::open(const std::string& session, const std::string& project) {
    if (!isSessionID(session)) return AgentSeamError::startFailed("not a session id");
    const std::string folder = m_root + "/" + session;
    bool makeTimer = false;
    {
        // Live before the folder is made, so a scan between the two never prunes it.
        std::lock_guard hold(m_lock);
        m_live.insert(session);
    }
    if (Status own = ShimDoor::ownFolder(folder); !own) {
        std::lock_guard hold(m_lock);
        m_live.erase(session);
        return AgentSeamError::startFailed(own.message());
    }
    {
        std::lock_guard hold(m_lock);
        // Stored resolved, because copyLargeFiles compares it with another resolved path by
        // prefix.
        m_folders[session] = realOr(project);
        // Inserted again because a closed() still in the queue may have removed the session
        // between the two locks.
        m_live.insert(session);
        // Kept on disk beside (not in) the session's folder, which the session itself can write:
        // a later helper raising what this one held still knows where the large files live.
        (void)writeFileAtomic(projectRecord(session), m_folders[session] + "\n");
        // Just one open starts the timer: the flag is read and set under the lock, so a second
        // open finds it already true.
        makeTimer = !m_rescanning;
        m_rescanning = true;
    }
    if (makeTimer) queue([](PushHold& hold) { hold.tick(); });
    return folder;
}

// Runs on the engine's thread, the only one that arms the timer. The wait is set again only after
// a look has finished, so slow scans don't pile up.
void PushHold::tick() {
    if (!m_timer) m_timer.emplace(m_engine->io);
    m_timer->expires_after(m_timing.rescan);
    m_timer->async_wait([weak = weak_from_this()](const std::error_code& error) {
        // An error here means the wait was cancelled.
        if (error) return;
        if (auto self = weak.lock()) {
            self->lookLive();
            {
                // With no live session left the timer rests until the next open.
                std::lock_guard hold(self->m_lock);
                // Decided under the lock that open() uses: either the new session is already seen
                // here and the timer goes on, or open() finds the flag false and starts it again.
                if (self->m_live.empty()) self->m_rescanning = false;
                if (!self->m_rescanning) return;
            }
            self->tick();
        }
    });
}

bool PushHold::rescanning() {
    std::lock_guard hold(m_lock);
    return m_rescanning;
}

void PushHold::lookLive() {
    std::set<std::string> live;
    {
        std::lock_guard hold(m_lock);
        // Works on a copy, because scan takes the lock itself and can take long.
        live = m_live;
    }
    for (const auto& session : live) scan(session);
}

// Goes by the folders on disk, not by m_live, so pushes held by an earlier helper get their cards
// too.
void PushHold::scanAll() {
    for (const auto& name : listing(m_root))
        if (isSessionID(name)) scan(name);
}

void PushHold::scan(const std::string& session) {
    const std::string folder = m_root + "/" + session;
    if (!HoldChecks::plainDir(folder)) return;
    auto names = listing(folder);
    // Sorted so that cards are raised in the same order whatever order the folder is listed in.
    std::sort(names.begin(), names.end());
    std::size_t found = 0;
    for (const auto& name : names) {
        if (!endsWith(name, ".git")) continue;
        const std::string repo = folder + "/" + name;
        if (!HoldChecks::plainDir(repo)) continue;
        auto url = HoldChecks::oneLine(repo + "/velmor-url");
        // A repository without a readable "velmor-url" has no address to show, so it is passed
        // over and adds nothing to found.
        if (!url) continue;
        auto from = HoldChecks::oneLine(repo + "/velmor-from");
        for (const auto& [ref, commit] : HoldChecks::refs(repo)) {
            // Counted before the checks below, so a ref that is stuck or already on a card still
            // keeps the session's folder from being pruned.
            ++found;
            Item item{session, repo, ref, commit, *url, from};
            std::optional<Shown> shown;
            {
                std::lock_guard hold(m_lock);
                // This push was answered but its ref file could not be deleted. Without the skip
                // the user would be asked again at each scan; a new commit on the same ref gets
                // through.
                if (auto stuck = m_stuck.find(key(item)); stuck != m_stuck.end() && stuck->second == commit)
                    continue;
                if (auto it = m_shown.find(key(item)); it != m_shown.end()) shown = it->second;
            }
            // The same commit already has its card.
            if (shown && shown->item.commit == commit) continue;
            if (shown) {
                // Pushed again: the newer push takes the card's place.
                m_desk->dropHeld(shown->card);
                removeTree(shown->copy);
                std::lock_guard hold(m_lock);
                // Looked up again because the lock was open in between, and erased only if it is
                // still the card that was dropped.
                if (auto it = m_shown.find(key(item)); it != m_shown.end() && it->second.card == shown->card)
                    m_shown.erase(it);
            }
            raise(item);
        }
    }
    if (found == 0) prune(session);
}

void PushHold::prune(const std::string& session) {
    // An ended session whose pushes are all answered leaves nothing to keep: its held
    // repositories would only fill the disk.
    const std::string folder = m_root + "/" + session;
    // Lies in the same root, so the move is a single rename. If the removal is cut short, make
    // clears what is left by the ".pruned-" prefix.
    const std::string aside = m_root + "/.pruned-" + HelperWire::hex(HelperWire::randomBytes(8));
    {
        std::lock_guard hold(m_lock);
        if (m_live.count(session)) return;
        // A card still waiting for its answer needs the ref file in this folder, so the folder
        // stays.
        for (const auto& [k, shown] : m_shown)
            if (shown.item.session == session) return;
        // Moved aside under the lock, so an open() of the same session makes a fresh folder.
        if (::rename(folder.c_str(), aside.c_str()) != 0) return;
        m_folders.erase(session);
        ::unlink(projectRecord(session).c_str());
    }
    // Removing a large tree can take long, so it happens after the lock is let go.
    std::error_code ignored;
    fs::remove_all(aside, ignored);
}

std::string PushHold::projectRecord(const std::string& session) const {
    return m_root + "/.project-" + session;
}

std::string PushHold::folder(const std::string& session) {
    {
        std::lock_guard hold(m_lock);
        auto it = m_folders.find(session);
        if (it != m_folders.end()) return it->second;
    }
    // A session of an earlier helper: its record, when it names an absolute folder.
    auto recorded = HoldChecks::oneLine(projectRecord(session));
    // An empty result means the project is unknown, and copyLargeFiles then copies nothing.
    if (!recorded || recorded->empty() || recorded->front() != '/') return {};
    std::lock_guard hold(m_lock);
    // emplace keeps an entry that is already there, so a folder stored by open() since the first
    // look wins over the record.
    return m_folders.emplace(session, *recorded).first->second;
}

void PushHold::raise(const Item& item) {
    // The random name keeps the copy for a new push apart from that of an older push of the same
    // ref.
    const std::string copy = m_work + "/" + HelperWire::hex(HelperWire::randomBytes(8)) + ".git";
    CardFacts facts;
    facts.session = item.session;
    facts.folder = folder(item.session);
    facts.kind = CardKind::HeldPush;
    facts.tool = "git push";
    facts.host = HoldChecks::host(item.url);
    facts.choices = {CardChoice::Once, CardChoice::No};
    facts.asked = std::chrono::system_clock::now();
    if (!HoldChecks::allowedURL(item.url)) {
        // The card is still raised, so the user learns of the push, but it can only be turned
        // down.
        facts.choices = {CardChoice::No};
        facts.projectRefused = localAddress(item.url) ? kLocalRefused : kKindRefused;
    }
    std::vector<std::string> lines;
    auto copied = makeCopy(item, copy);
    if (auto* failure = std::get_if<CopyFailure>(&copied)) {
        removeTree(copy);
        facts.choices = {CardChoice::No};
        // Replaces a reason set for the address above, so a card shows one reason.
        facts.projectRefused = *failure == CopyFailure::oversized ? kTooLarge : kUnreadable;
    } else {
        lines = std::get<std::vector<std::string>>(copied);
    }
    // "refs/heads/main" is cut after 11 characters to "main", "refs/tags/v1" after 10 to "v1". The
    // min keeps substr from throwing on a shorter name.
    std::string first = startsWith(item.ref, "refs/heads/")
                            ? "branch " + item.ref.substr(11)
                            : "tag " + item.ref.substr(std::min<std::size_t>(10, item.ref.size()));
    first += " to " + item.url;
    std::string text = first;
    for (const auto& line : lines) text += "\n" + line;
    facts.detail = ApprovalCardDesk::bounded(text).first;

    // The callback needs the card's id, which is known only once the desk has taken the card. Both
    // share this string, and it stays empty if the desk took none.
    auto box = std::make_shared<std::string>();
    raiseFacts(item, copy, facts, box);
    if (box->empty()) return;
    say("hold: a push to " + facts.host.value_or("an address") + " held, card " + box->substr(0, 6));
}

// Raises `facts` on the desk; on success the id is in `box` and the push is shown, else the copy
// is gone and a later scan raises the push afresh.
void PushHold::raiseFacts(const Item& item, const std::string& copy, const CardFacts& facts, IDBox box) {
    std::weak_ptr<PushHold> weak = weak_from_this();
    auto id = m_desk->raiseHeld(facts, [weak, item, box, copy, facts](CardChoice choice) {
        // The answer is queued, not handled here. This function runs on the engine's thread too,
        // so the box and m_shown are filled before answered reads them, however early the answer
        // comes.
        if (auto self = weak.lock())
            self->queue([item, box, copy, facts, choice](PushHold& hold) {
                hold.answered(item, box, copy, facts, choice);
            });
    });
    if (!id) {
        removeTree(copy);
        return;
    }
    *box = *id;
    std::lock_guard hold(m_lock);
    m_shown[key(item)] = Shown{item, *id, copy};
}

PushHold::Copied PushHold::makeCopy(const Item& item, const std::string& copy) {
    const std::string objects = item.repo + "/objects";
    if (!HoldChecks::plainDir(objects)) return CopyFailure::notReadable;
    if (HoldChecks::treeBytes(objects) > HoldChecks::kMaxTreeBytes) return CopyFailure::oversized;
    // A new bare repository, into which only objects are copied, so the held repository's own
    // config and hooks have no part in later runs. The empty template keeps template hooks out as
    // well.
    if (!run({"init", "-q", "--bare", "--template=", copy}, false).succeeded) return CopyFailure::notReadable;
    std::error_code error;
    // Another push may be writing into the held repository meanwhile: its quarantine folder and
    // temporary objects come and go under the walk, so a copy that met one going is made again.
    for (int attempt = 0; attempt < kCopyTries; ++attempt) {
        // Each try starts from nothing, since fs::copy reports an error for a file that is already
        // there.
        removeTree(copy + "/objects");
        // The pauses are 50, 100 and 150 ms, so all four tries wait 300 ms at most.
        if (attempt) std::this_thread::sleep_for(kCopyPause * attempt);
        error.clear();
        // Links are copied as links and then dropped, never followed out of the held repository.
        fs::copy(objects, copy + "/objects", fs::copy_options::recursive | fs::copy_options::copy_symlinks,
                 error);
        if (!error) break;
    }
    if (error) return CopyFailure::notReadable;
    // The two alternates files removed next would let git read objects from other folders. Without
    // them the copy must hold all it needs, and the checks below fail if it doesn't.
    HoldChecks::dropLinks(copy + "/objects");
    ::unlink((copy + "/objects/info/alternates").c_str());
    ::unlink((copy + "/objects/info/http-alternates").c_str());

    const std::string gitDir = "--git-dir=" + copy;
    auto type = run({gitDir, "cat-file", "-t", item.commit}, false);
    if (!type.succeeded) return CopyFailure::notReadable;
    // An annotated tag is an object of its own, so "tag" is accepted; a ref to a bare file or tree
    // is not.
    if (auto kind = trimmed(type.stdoutText); kind != "commit" && kind != "tag")
        return CopyFailure::notReadable;
    auto log = run({gitDir, "log", "--no-color", "--format=%h %s", "-n", "9", item.commit}, false);
    if (!log.succeeded) return CopyFailure::notReadable;
    std::vector<std::string> lines;
    std::istringstream text(log.stdoutText);
    for (std::string line; std::getline(text, line);)
        if (!line.empty()) lines.push_back(line);
    // Nine commits are asked for but eight shown: a ninth line only proves that there are more.
    // Exactly eight are listed without the added words.
    if (lines.size() > 8) {
        lines.resize(8);
        lines.push_back("and older commits");
    }
    if (usesLFS(copy, item.commit)) {
        lines.push_back("with large files (Git LFS)");
        // Reports no failure. If no folder of large files results, release finds it missing and
        // refuses with kNoLargeFiles.
        copyLargeFiles(item, copy);
    }
    return lines;
}

// Looks at the ".gitattributes" at the top of the commit's tree. If there is none, cat-file fails
// and the answer is no.
bool PushHold::usesLFS(const std::string& gitFolder, const std::string& commit) {
    auto ran = run({"--git-dir=" + gitFolder, "cat-file", "-p", commit + ":.gitattributes"}, false);
    return ran.succeeded && ran.stdoutText.find("filter=lfs") != std::string::npos;
}

void PushHold::copyLargeFiles(const Item& item, const std::string& copy) {
    const std::string project = folder(item.session);
    if (project.empty() || !item.from || !startsWith(*item.from, "/")) return;
    const std::string from = realOr(*item.from);
    // "velmor-from" comes from the held repository, so it counts only inside the session's
    // project. The added slash keeps "/src/app2" from passing for "/src/app", and resolving first
    // means links and ".." can't lead outside.
    if (from != project && !startsWith(from, project + "/")) return;
    const std::string objects = from + "/lfs/objects";
    if (!HoldChecks::plainDir(objects) || HoldChecks::treeBytes(objects) > HoldChecks::kMaxTreeBytes) return;
    std::error_code error;
    fs::create_directories(copy + "/lfs", error);
    if (error) return;
    fs::copy(objects, copy + "/lfs/objects", fs::copy_options::recursive | fs::copy_options::copy_symlinks,
             error);
    if (error) return;
    HoldChecks::dropLinks(copy + "/lfs/objects");
    // Only files that are what their names say are kept.
    std::vector<std::string> bad;
    for (auto it = fs::recursive_directory_iterator(copy + "/lfs/objects", error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (!it->is_regular_file(error)) continue;
        auto digest = fileDigest(it->path().string());
        // Git LFS stores each object under the SHA-256 of its content, so a file whose digest
        // differs from its name is damaged or not an LFS object.
        if (!digest || *digest != it->path().filename().string()) bad.push_back(it->path().string());
    }
    for (const auto& path : bad) ::unlink(path.c_str());
}

// With `his` true, git uses the user's own configuration, which sending needs for signing in.
// Otherwise system and global configuration, hooks and all transports are off, as the run only
// reads local objects.
PushHold::Ran PushHold::run(const std::vector<std::string>& arguments, bool his) {
    if (his) return HoldGit::run(m_git, arguments, m_env, m_work, m_timing.gitLimit);
    std::vector<std::string> args = {"-c", "core.hooksPath=/dev/null", "-c", "protocol.allow=never"};
    args.insert(args.end(), arguments.begin(), arguments.end());
    Environment env = m_env;
    env["GIT_CONFIG_NOSYSTEM"] = "1";
    env["GIT_CONFIG_GLOBAL"] = "/dev/null";
    return HoldGit::run(m_git, args, env, m_work, m_timing.gitLimit);
}

void PushHold::removeTree(const std::string& path) {
    // Only paths below m_work are deleted; the added slash rules out m_work itself.
    if (!startsWith(path, m_work + "/")) return;
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

// Runs on the engine's thread, with `facts` as the card showed them. It ends in one of three ways:
// the push is sent, dropped, or put on a new card with the reason it failed.
void PushHold::answered(const Item& item, const IDBox& box, const std::string& copy, const CardFacts& facts,
                        CardChoice choice) {
    Outcome outcome;
    bool stands = false;
    {
        std::lock_guard hold(m_lock);
        auto it = m_shown.find(key(item));
        // A newer push of the same ref may have put another card here, and then this answer must
        // not touch that card or its copy.
        stands = it != m_shown.end() && it->second.card == *box;
    }
    if (!stands) {
        say("hold: an answer came for a card a newer push had replaced; the newer card stays");
        outcome = Outcome{Outcome::Kind::dropped, {}};
    } else {
        // Once counts only if the card offered it. A card for a local address offers No alone, so
        // even a Once for it ends as dropped.
        bool offered =
            std::find(facts.choices.begin(), facts.choices.end(), CardChoice::Once) != facts.choices.end();
        outcome =
            choice == CardChoice::Once && offered ? release(item, copy) : Outcome{Outcome::Kind::dropped, {}};
        // Sent and dropped both end the push. After a failure the copy is kept, so the next answer
        // can try again without copying afresh.
        if (outcome.kind != Outcome::Kind::failed) {
            finish(item, *box, copy);
        } else {
            CardFacts again = facts;
            again.projectRefused = outcome.reason;
            again.asked = std::chrono::system_clock::now();
            // A new box, since the old one still has the id of the answered card and `stands`
            // compares by it.
            auto newBox = std::make_shared<std::string>();
            std::weak_ptr<PushHold> weak = weak_from_this();
            auto id = m_desk->raiseHeld(again, [weak, item, newBox, copy, again](CardChoice next) {
                if (auto self = weak.lock())
                    self->queue([item, newBox, copy, again, next](PushHold& hold) {
                        hold.answered(item, newBox, copy, again, next);
                    });
            });
            if (id) *newBox = *id;
            {
                std::lock_guard hold(m_lock);
                auto it = m_shown.find(key(item));
                if (it != m_shown.end() && it->second.card == *box) {
                    if (id)
                        it->second = Shown{item, *id, copy};
                    else
                        m_shown.erase(it);
                }
            }
            // With no card left to answer, the copy has no use. The entry is erased above, so a
            // later scan raises the push again.
            if (!id) removeTree(copy);
        }
    }
    // Picked by the number of Outcome::Kind, so the words must keep the order of that enum.
    static const char* kWords[] = {"not sent, failed", "sent", "not sent, dropped"};
    say(std::string("hold: ") + kWords[static_cast<int>(outcome.kind)]);
    if (m_onOutcome) m_onOutcome(item, outcome);
    // Picks up pushes that came in during the sending, and prunes an ended session that now has
    // nothing left.
    scanAll();
}

PushHold::Outcome PushHold::release(const Item& item, const std::string& copy) {
    auto failed = [](const char* reason) { return Outcome{Outcome::Kind::failed, reason}; };
    if (!HoldChecks::allowedURL(item.url)) return failed(kCannotSend);
    // Turns all transports off and then opens three by name, so git refuses others even if the
    // user's configuration allows them. Settings given with -c win over configuration files.
    const std::vector<std::string> common = {"-c",
                                             "core.hooksPath=/dev/null",
                                             "-c",
                                             "protocol.allow=never",
                                             "-c",
                                             "protocol.https.allow=always",
                                             "-c",
                                             "protocol.ssh.allow=always",
                                             "-c",
                                             "protocol.git.allow=always",
                                             "--git-dir=" + copy};
    // Large files go first, so a branch on the server never points at a commit whose large files
    // failed to arrive.
    if (usesLFS(copy, item.commit)) {
        if (!run({"lfs", "version"}, true).succeeded) return failed(kNoLfs);
        if (!HoldChecks::plainDir(copy + "/lfs/objects")) return failed(kNoLargeFiles);
        const std::string lfs = lfsAddress(item.url);
        auto args = common;
        for (const auto& extra :
             std::vector<std::string>{"-c", "lfs.storage=" + copy + "/lfs", "-c", "lfs.url=" + lfs, "-c",
                                      "lfs.pushurl=" + lfs, "lfs", "push", item.url, item.commit})
            args.push_back(extra);
        auto ran = run(args, true);
        if (ran.overTime) return failed(kTookTooLong);
        if (!ran.succeeded) return failed(kLargeFilesFailed);
    }
    auto args = common;
    // Names the commit itself and not a branch, so just what the card showed is sent. With no "+"
    // before it the server may refuse a push that would drop commits.
    for (const auto& extra : std::vector<std::string>{"push", "--no-verify", "--porcelain", item.url,
                                                      item.commit + ":" + item.ref})
        args.push_back(extra);
    auto ran = run(args, true);
    if (ran.succeeded) return Outcome{Outcome::Kind::sent, {}};
    if (ran.overTime) return failed(kTookTooLong);
    // Both streams are searched, because --porcelain puts the result for each ref on standard
    // output while connection errors go to standard error.
    const std::string told = guardtext::asciiLower(ran.stdoutText + ran.stderrText);
    auto holds = [&](std::initializer_list<const char*> words) {
        return std::any_of(words.begin(), words.end(),
                           [&](const char* w) { return told.find(w) != std::string::npos; });
    };
    // The first match decides, so output with both "rejected" and "permission denied" is told as
    // kMoved. Text that matches nothing ends as kNotSent.
    if (holds({"rejected", "fetch first", "non-fast-forward"})) return failed(kMoved);
    if (holds({"authentication", "permission denied", "could not read username"})) return failed(kSignIn);
    return failed(kNotSent);
}

void PushHold::finish(const Item& item, const std::string& card, const std::string& copy) {
    removeTree(copy);
    const std::string refFile = item.repo + "/" + item.ref;
    bool deleted = false;
    // Deleted only while it still names the answered commit. If a newer push has moved the ref
    // from A to B, the file stays and the next scan raises B.
    if (HoldChecks::oneLine(refFile) == item.commit) deleted = ::unlink(refFile.c_str()) == 0;
    std::lock_guard hold(m_lock);
    if (auto it = m_shown.find(key(item)); it != m_shown.end() && it->second.card == card) m_shown.erase(it);
    if (deleted) {
        m_stuck.erase(key(item));
    } else if (HoldChecks::oneLine(refFile) == item.commit) {
        // The file is still there with the same commit, so scan must skip it from now on. In the
        // other two cases the ref is gone or has moved on, and an old mark is cleared.
        m_stuck[key(item)] = item.commit;
    } else {
        m_stuck.erase(key(item));
    }
}

}  // namespace velmor
