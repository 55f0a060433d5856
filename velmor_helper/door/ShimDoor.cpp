/*
 * Issues one key per session, accepts connections on a socket and answers framed requests from
 * peers that prove such a key. open() prepares the folders and binds the socket, and start() then
 * launches the accept thread, which gives each connection a thread of its own: serve() runs the
 * handshake and serveFrom() the request loop. An approval leaves that loop and comes back on a new
 * thread once the card desk has replied. These threads share the key map, the connection set, the
 * thread lists and the counters under m_lock. close() stops the listener first, then the
 * connections, then the sessions, and gathers the threads last.
 */
#include "velmor_helper/door/ShimDoor.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <thread>
#include <vector>

#include "shared/guard/ApproveWire.h"
#include "shared/json/RecordCoding.h"
#include "shared/link/HelperWire.h"
#include "shared/link/ShimHandshake.h"
#include "shared/link/SocketListener.h"
#include "velmor_helper/door/ScopedDoorService.h"
#include "velmor_helper/guard/GuardRefusals.h"

namespace velmor {
namespace {

// A folder that cannot be opened gives the same empty list as an empty one. The names are gathered
// in full before the caller deletes anything, so the folder does not change while it is being
// read.
std::vector<std::string> entries(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return names;
    while (dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    return names;
}

// Writes beside the target and renames over it, so a reader of `path` finds either the old key or
// the whole new one. A failure before the rename removes the ".new" file and leaves the old key
// file as it was.
Status writeKey(const std::string& path, const std::string& text) {
    std::string temp = path + ".new";
    ::unlink(temp.c_str());
    // The mode is 0600 from the moment the file exists, so there is no time when others could open
    // it. O_EXCL makes the open fail if the name has come back since the unlink, even as a link.
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return Status::fromErrno(errno, "the key file could not be made");
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        // A signal before any byte was written just repeats the call, and a short write moves
        // `done` on: of 65 bytes, a write of 40 leaves 25 for the next turn.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    // A write that returns 0 sets no errno, so EIO stands in when errno is zero. The code is kept
    // in `err` because close and unlink below may overwrite errno.
    int err = done < text.size() ? (errno ? errno : EIO) : 0;
    if (!err && ::fsync(fd) != 0) err = errno;
    ::close(fd);
    if (err) {
        ::unlink(temp.c_str());
        return Status::fromErrno(err, "the key file could not be written");
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        err = errno;
        ::unlink(temp.c_str());
        return Status::fromErrno(err, "the key file could not be put in place");
    }
    // The rename itself must reach the disk too.
    std::string folder = path.substr(0, path.rfind('/'));
    // Best effort: the new key is already in place here, so a folder that cannot be opened or
    // synced does not turn the result into a failure.
    int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return Status::ok();
}

// Carries the request's id back, which is how the other side tells that this frame answers its
// request.
HelperFrame reply(const HelperFrame& request) {
    HelperFrame out;
    out.kind = "reply";
    out.id = request.id;
    out.ok = true;
    return out;
}

HelperFrame refusal(const HelperFrame& request, const std::string& why) {
    HelperFrame out = reply(request);
    out.ok = false;
    out.why = why;
    return out;
}

// The last reference to the door can go on one of its own threads, as its work ends: that thread
// cannot join itself and is let go.
void joinUnlessSelf(std::thread& thread) {
    if (!thread.joinable()) return;
    if (thread.get_id() == std::this_thread::get_id())
        thread.detach();
    else
        thread.join();
}

}  // namespace

// m_doors is never null after this, so it is used unchecked. The guard book and the desk may be
// null and are tested before each use.
ShimDoor::ShimDoor(std::string folder, std::shared_ptr<HelperListener> listener,
                   std::shared_ptr<HelperLog> log, std::shared_ptr<GuardBook> guardBook,
                   std::shared_ptr<CardDesk> desk, std::shared_ptr<DoorService> doors)
    : m_folder(std::move(folder)),
      m_listener(std::move(listener)),
      m_log(std::move(log)),
      m_guardBook(std::move(guardBook)),
      m_desk(std::move(desk)),
      m_doors(doors ? std::move(doors) : std::make_shared<ScopedDoorService>()) {}

// The accept thread and the connection work each hold a shared reference to the door, so this runs
// only once they have let go of it.
ShimDoor::~ShimDoor() {
    m_listener->close();
    // Every thread but this one has already finished its work.
    joinUnlessSelf(m_acceptThread);
    for (auto& [id, thread] : m_running) joinUnlessSelf(thread);
    // The thread that destroys the door can be in this list: it moves its own entry here before
    // its work, and the reference inside it, is destroyed.
    for (auto& thread : m_finished) joinUnlessSelf(thread);
}

// The id becomes a file name under "keys", so allowing nothing but hex digits keeps slashes and
// dots out of that path. Uppercase digits are refused as well.
bool ShimDoor::validSession(const std::string& session) {
    if (session.size() != 32) return false;
    for (char c : session)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// The order matters: the folder is made, then shown to be reached without a link and owned by this
// user, and only then is its mode changed.
Status ShimDoor::ownFolder(const std::string& path) {
    if (path.empty() || path.front() != '/') return Status::invalid(path + " is not an absolute folder");
    // Makes each parent in turn: "/a/b" gives "/a" at 2 and "/a/b" at 4. EEXIST passes even for a
    // plain file, which the lstat below catches at the last part. Parents that already exist keep
    // their mode.
    for (std::size_t at = 1; at <= path.size(); ++at) {
        if (at == path.size() || path[at] == '/') {
            std::string part = path.substr(0, at);
            if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
                return Status::fromErrno(errno, part + " could not be made");
        }
    }
    // The path must already be in its resolved form, so "/a/b/" or "/a/../b" is denied as well as
    // a real link.
    if (char* resolved = ::realpath(path.c_str(), nullptr)) {
        std::string real = resolved;
        std::free(resolved);
        if (real != path) return Status::denied(path + " goes through a link");
    }
    // lstat looks at the last part itself, where stat would follow a link and report on its
    // target.
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid())
        return Status::denied(path + " is not this user's own folder");
    // mkdir leaves the mode of an existing folder alone, so it is set here in either case.
    if (::chmod(path.c_str(), 0700) != 0)
        return Status::fromErrno(errno, path + " could not be made private");
    return Status::ok();
}

// Both folders are proven before anything in them is deleted, so the clean-up below cannot empty a
// folder that belongs to someone else.
Result<std::shared_ptr<ShimDoor>> ShimDoor::open(const std::string& folder, std::shared_ptr<HelperLog> log,
                                                 std::shared_ptr<GuardBook> guardBook,
                                                 std::shared_ptr<CardDesk> desk,
                                                 std::shared_ptr<DoorService> doors) {
    if (Status own = ownFolder(folder); !own) return own;
    std::string keys = folder + "/keys";
    if (Status own = ownFolder(keys); !own) return own;
    // Keys of an earlier helper, and its unfinished ".new" files, are never reused.
    for (const auto& name : entries(keys)) ::unlink((keys + "/" + name).c_str());
    // A socket file left by an earlier run would make the bind fail with the address in use.
    std::string socket = folder + "/" + kSocketName;
    ::unlink(socket.c_str());
    auto listener = SocketListener::open(socket);
    if (!listener) return Status::io(listener.failure().description());
    // The constructor is private and std::make_shared cannot reach it, hence the plain new.
    return std::shared_ptr<ShimDoor>(new ShimDoor(folder, listener.value(), std::move(log),
                                                  std::move(guardBook), std::move(desk), std::move(doors)));
}

// A second call does nothing, and neither does a call after close().
void ShimDoor::start() {
    {
        std::lock_guard guard(m_lock);
        if (m_started) return;
        m_started = true;
    }
    std::lock_guard guard(m_lock);
    if (m_closed) return;
    // The thread's own reference keeps the door alive until acceptLoop() returns, so dropping the
    // caller's pointer does not stop a started door; close() does. The handle is stored under the
    // lock because close() takes it from there.
    m_acceptThread = std::thread([self = shared_from_this()] { self->acceptLoop(); });
}

// Also joins the threads that finished since the last call, so ended connections do not pile up. A
// door thread that calls this is still in m_running while its work runs, so it never joins itself.
bool ShimDoor::spawn(std::function<void()> work) {
    std::vector<std::thread> reap;
    {
        std::lock_guard guard(m_lock);
        if (m_closed) return false;
        reap.swap(m_finished);
        // The thread starts with m_lock held by the spawner, so even work that ends at once cannot
        // reach its own clean-up before its entry is in m_running.
        std::thread thread([this, work = std::move(work)] {
            work();
            // `work` holds the door until this lambda is gone, so `this` is still alive here.
            std::lock_guard guard(m_lock);
            // The entry can be missing: close() erases and detaches threads that are still busy
            // when its wait runs out.
            if (auto mine = m_running.find(std::this_thread::get_id()); mine != m_running.end()) {
                m_finished.push_back(std::move(mine->second));
                m_running.erase(mine);
            }
            m_threadsChanged.notify_all();
        });
        auto id = thread.get_id();
        m_running.emplace(id, std::move(thread));
    }
    // Joined with the lock released, so a thread slow to end holds up this caller and not the
    // whole door.
    for (auto& thread : reap) thread.join();
    return true;
}

void ShimDoor::acceptLoop() {
    for (;;) {
        auto accepted = m_listener->accept(-1);
        if (!accepted) {
            const auto& failure = accepted.failure();
            // These errors concern one wait or one peer that left early, not the listener, so the
            // loop goes on.
            if (failure.kind() == HelperWire::Failure::Kind::Io &&
                (failure.error() == EINTR || failure.error() == EAGAIN || failure.error() == ECONNABORTED))
                continue;
            return;  // closed, or an accept that cannot be retried
        }
        auto channel = accepted.value();
        if (!channel) continue;
        {
            std::unique_lock guard(m_lock);
            // m_open counts unproven and parked connections too: with 64 open, the next one is
            // shut without a reply. The lock is let go before the socket is touched.
            if (m_open >= kMaxOpen || m_closed) {
                guard.unlock();
                channel->shutDown();
                continue;
            }
            // Counted and listed before the thread starts, so that close() finds the connection in
            // its snapshot.
            ++m_open;
            m_channels.insert(channel);
        }
        // When serve() answers true, the desk's reply callback has become responsible for calling
        // ended(). spawn() fails if close() came in between, and the count is then taken back
        // here.
        if (!spawn([self = shared_from_this(), channel] {
                if (!self->serve(channel)) self->ended(channel);
            }))
            ended(channel);
    }
}

void ShimDoor::ended(const std::shared_ptr<HelperChannel>& channel) {
    channel->shutDown();
    std::lock_guard guard(m_lock);
    // The count drops only if the channel was still listed, so ending the same connection twice
    // does not count it twice.
    if (m_channels.erase(channel) > 0) --m_open;
}

bool ShimDoor::serve(const std::shared_ptr<HelperChannel>& channel) {
    // The lock covers only the map lookup, not the handshake around it, which waits on the peer.
    auto lookup = [this](const std::string& session) -> std::optional<SecretBytes> {
        std::lock_guard guard(m_lock);
        auto found = m_secrets.find(session);
        if (found == m_secrets.end()) return std::nullopt;
        return found->second.bytes();
    };
    auto proven = ShimHandshake::answer(*channel, lookup);
    if (!proven) {
        auto pid = channel->peerPid();
        m_log->say("door: a link refused (" + proven.failure().description() + "), pid " +
                   (pid ? std::to_string(*pid) : std::string("?")));
        return false;
    }
    const std::string session = proven.value();
    {
        std::lock_guard guard(m_lock);
        // A running total of successful handshakes; it does not go down when a connection ends.
        ++m_proven;
    }
    return serveFrom(channel, session);
}

bool ShimDoor::serveFrom(const std::shared_ptr<HelperChannel>& channel, const std::string& session) {
    for (;;) {
        auto frame = channel->receive(kIdleSeconds);
        if (!frame) return false;
        const HelperFrame& request = frame.value();
        // Without an id there is nothing a reply could be matched to, so the connection ends
        // without one.
        if (request.kind != "request" || !request.id) return false;
        bool held;
        {
            std::lock_guard guard(m_lock);
            // Asked again for each request, since the session may be revoked while its connection
            // is open. Only the session's presence counts: a connection proven with an earlier key
            // goes on after a new one is issued.
            held = m_secrets.count(session) > 0;
        }
        if (!held) {
            (void)channel->send(refusal(request, kSessionEnded));
            return false;
        }
        // With no desk or an unreadable payload the request falls through to answer(), which
        // replies that it is not allowed.
        if (request.verb.value_or("") == "approve" && m_desk) {
            if (auto wire = RecordCoding::decode<ApproveWire>(request.payload)) {
                // The card may wait minutes: this thread ends here, and the reply, from whichever
                // thread brings it, goes out and carries on with the connection on a fresh one.
                m_desk->ask(session, wire->request,
                            [self = shared_from_this(), channel, session, request](ApproveReply answer) {
                                HelperFrame out = reply(request);
                                out.payload = RecordCoding::encode(answer);
                                // A failed send skips the spawn, and a closed door refuses it;
                                // either way the connection is ended here, as no thread is left to
                                // do it.
                                if (!channel->send(out) || !self->spawn([self, channel, session] {
                                        if (!self->serveFrom(channel, session)) self->ended(channel);
                                    }))
                                    self->ended(channel);
                            });
                // The desk may have called back before ask() returned, and another thread may be
                // reading the channel by now, so nothing here touches it again.
                return true;
            }
        }
        (void)channel->send(answer(session, request));
    }
}

// A missing verb becomes the empty string and ends as an unknown verb.
HelperFrame ShimDoor::answer(const std::string& session, const HelperFrame& request) {
    const std::string verb = request.verb.value_or("");
    if (verb == "ping") return reply(request);
    if (verb == "canary") {
        if (m_guardBook && m_guardBook->canary(session)) return reply(request);
        return refusal(request, kNoGuard);
    }
    if (verb == "guard") {
        // Starts as a deny, so a missing guard book or an unreadable payload gives a deny verdict
        // inside a reply whose ok is true.
        GuardVerdict verdict = GuardVerdict::deny(GuardRefusals::kUnreadableCall);
        if (m_guardBook) {
            if (auto call = RecordCoding::decode<GuardRequest>(request.payload))
                verdict = m_guardBook->decide(session, *call);
        }
        HelperFrame out = reply(request);
        out.payload = RecordCoding::encode(verdict);
        return out;
    }
    if (verb == "approve") {
        // Starts as not allowed. serveFrom() has already taken the readable requests when there is
        // a desk, so what it passes on here keeps this answer.
        ApproveReply answer{false, GuardRefusals::kUnreachable};
        if (m_desk) {
            if (auto wire = RecordCoding::decode<ApproveWire>(request.payload))
                answer = m_desk->approve(session, wire->request);
        }
        HelperFrame out = reply(request);
        out.payload = RecordCoding::encode(answer);
        return out;
    }
    if (verb == "door-call") {
        DoorReply answer{false, kUnreadableTool, DoorReply::kOwnData};
        if (auto call = RecordCoding::decode<DoorCall>(request.payload))
            answer = m_doors->call(session, *call);
        HelperFrame out = reply(request);
        out.payload = RecordCoding::encode(answer);
        return out;
    }
    return refusal(request, "unknown verb");
}

// The file is written before the map changes: if the write fails before the rename, an earlier key
// of this session stays valid in both places.
Result<ShimHookup> ShimDoor::issue(const std::string& session) {
    if (!validSession(session)) return Status::invalid(kBadSession);
    SessionSecret secret = SessionSecret::generate();
    if (Status written = writeKey(keyPath(session), secret.hex() + "\n"); !written) return written;
    {
        std::lock_guard guard(m_lock);
        m_secrets.insert_or_assign(session, secret);
    }
    // Only the first 8 characters of the session id are logged, and nothing of the key.
    m_log->say("door: a key for session " + session.substr(0, 8));
    return ShimHookup{socketPath(), secret, session};
}

// The key leaves the map first, so new handshakes fail and open connections are told the session
// ended at their next request. m_lock must be free before the desk is called: closing cards runs
// reply callbacks, and those take m_lock in spawn().
void ShimDoor::forget(const std::string& session) {
    {
        std::lock_guard guard(m_lock);
        m_secrets.erase(session);
    }
    ::unlink(keyPath(session).c_str());
    if (m_desk) m_desk->closeSession(session);
    m_doors->revoke(session);
}

void ShimDoor::revoke(const std::string& session) {
    // The id is about to become part of a path that is unlinked.
    if (!validSession(session)) return;
    forget(session);
}

void ShimDoor::close() {
    std::vector<std::shared_ptr<HelperChannel>> open;
    std::thread acceptThread;
    {
        std::lock_guard guard(m_lock);
        // spawn() and acceptLoop() test this flag under the same lock, so no thread or connection
        // is added after it and the snapshot below is complete.
        m_closed = true;
        open.assign(m_channels.begin(), m_channels.end());
        acceptThread = std::move(m_acceptThread);
    }
    m_listener->close();
    // The accept thread may need m_lock to finish its turn, so it is joined with the lock
    // released.
    joinUnlessSelf(acceptThread);
    // A shut connection wakes its reader at once; a parked one is answered by the desk as its
    // session closes below, and its reply finds the connection shut.
    for (const auto& channel : open) channel->shutDown();
    std::vector<std::string> sessions;
    {
        std::lock_guard guard(m_lock);
        // The ids are copied because forget() takes m_lock itself and erases from this map.
        for (const auto& [session, secret] : m_secrets) sessions.push_back(session);
    }
    for (const auto& session : sessions)
        if (validSession(session)) forget(session);

    std::vector<std::thread> done;
    std::size_t busy = 0;
    {
        std::unique_lock guard(m_lock);
        const auto me = std::this_thread::get_id();
        // close() may be called on one of the door's own threads, whose entry cannot leave
        // m_running until close() returns; waiting for it would use up the whole kCloseWait.
        auto othersDone = [&] { return m_running.empty() || (m_running.size() == 1 && m_running.count(me)); };
        m_threadsChanged.wait_for(guard, kCloseWait, othersDone);
        done.swap(m_finished);
        for (auto it = m_running.begin(); it != m_running.end();) {
            if (it->first == me) {
                ++it;
                continue;
            }
            // The detached thread's work still holds a reference to the door, so the members it
            // uses stay alive until it ends.
            it->second.detach();
            it = m_running.erase(it);
            ++busy;
        }
    }
    for (auto& thread : done) thread.join();
    if (busy > 0)
        m_log->say("door: " + std::to_string(busy) + " connection(s) still busy at close were let go");
}

std::int64_t ShimDoor::keyCount() const {
    std::lock_guard guard(m_lock);
    return static_cast<std::int64_t>(m_secrets.size());
}

std::int64_t ShimDoor::provenCount() const {
    std::lock_guard guard(m_lock);
    return m_proven;
}

std::int64_t ShimDoor::openCount() const {
    std::lock_guard guard(m_lock);
    return m_open;
}

}  // namespace velmor
