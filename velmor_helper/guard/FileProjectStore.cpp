/*
 * Holds the project permissions and server switches in memory and mirrors them to a JSON file. The
 * store starts from load(), which refuses a file that fails its checks, and open() then begins
 * with an empty body. Edits are small lambdas passed to change(), which applies one to the shared
 * body, copies the result and saves that copy. The getters hand out copies, so a caller keeps no
 * reference into the guarded state.
 */
#include "velmor_helper/guard/FileProjectStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <nlohmann/json.hpp>

#include "shared/files/PrivateFiles.h"
#include "shared/json/RecordCoding.h"

namespace velmor {
namespace {

using json = nlohmann::json;

// toJson and fromJson both use this one table, so the two directions agree on the keys. A member
// added to Body needs a row here, or it is lost on the next save.
constexpr auto kProjectBodyFields = std::tuple{
    record::field("places", &FileProjectStore::Body::places, record::byName),
    record::field("yeses", &FileProjectStore::Body::yeses, record::byName),
    record::field("askServers", &FileProjectStore::Body::askServers),
    record::field("seenServers", &FileProjectStore::Body::seenServers),
    record::field("always", &FileProjectStore::Body::always, record::byName),
};

bool contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

// A rename is durable only once its folder is synced. This is best effort: a folder that cannot be
// opened or synced changes nothing for the caller.
void syncFolder(const std::string& path) {
    int fd = ::open(parentDir(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::fsync(fd);
    ::close(fd);
}

}  // namespace

json FileProjectStore::Body::toJson() const {
    return record::write(*this, kProjectBodyFields);
}

std::optional<FileProjectStore::Body> FileProjectStore::Body::fromJson(const json& value) {
    return record::read<Body>(value, kProjectBodyFields);
}

FileProjectStore::FileProjectStore(std::optional<std::string> path, Body body)
    : m_path(std::move(path)), m_body(std::move(body)) {}

std::shared_ptr<FileProjectStore> FileProjectStore::open(const std::string& path, const Say& say) {
    auto body = load(path);
    struct stat status {};
    // lstat does not follow links, so a link that load() refused, even a dangling one, counts as
    // present and is moved aside. A path with nothing there gives an empty store without a
    // message.
    if (!body && ::lstat(path.c_str(), &status) == 0) {
        std::string aside = path + ".bad-" + std::to_string(static_cast<long long>(std::time(nullptr)));
        if (::rename(path.c_str(), aside.c_str()) == 0) {
            syncFolder(path);
            if (say) say("projects: " + path + " did not load; moved aside to " + aside);
        } else if (say) {
            say("projects: " + path + " did not load and could not be moved aside: errno " +
                std::to_string(errno));
        }
    }
    return std::make_shared<FileProjectStore>(path, body.value_or(Body{}));
}

std::optional<FileProjectStore::Body> FileProjectStore::load(const std::string& path) {
    // O_NONBLOCK keeps the open from hanging on a FIFO with no writer, and O_NOFOLLOW refuses a
    // link as the last part of the path.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat status {};
    // The checks use the open descriptor, so they describe the very file that is read below. Any
    // group or other bit fails: 0600 passes, 0640 does not.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::geteuid() ||
        status.st_nlink != 1 || (status.st_mode & 077) != 0 ||
        static_cast<std::size_t>(status.st_size) > kMaxFileBytes) {
        ::close(fd);
        return std::nullopt;
    }
    std::string bytes;
    char piece[65536];
    for (;;) {
        ssize_t n = ::read(fd, piece, sizeof piece);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        bytes.append(piece, static_cast<std::size_t>(n));
        // The file may grow after fstat, so the limit is applied again to the bytes really read,
        // at most one piece past it.
        if (bytes.size() > kMaxFileBytes) break;
    }
    ::close(fd);
    if (bytes.size() > kMaxFileBytes) return std::nullopt;
    return RecordCoding::decode<Body>(bytes);
}

void FileProjectStore::save(const Body& body, const std::string& path) {
    auto text = RecordCoding::encode(body);
    if (!text) return;
    // A save cut short by an older build left its temporary here; it goes with the next save.
    ::unlink((path + ".new").c_str());
    (void)writeFileAtomic(path, *text);
}

std::vector<std::string> FileProjectStore::places(const std::string& project) {
    std::lock_guard hold(m_lock);
    auto found = m_body.places.find(project);
    return found == m_body.places.end() ? std::vector<std::string>{} : found->second;
}

std::vector<std::string> FileProjectStore::always(const std::string& project) {
    std::lock_guard hold(m_lock);
    if (!m_body.always) return {};
    auto found = m_body.always->find(project);
    return found == m_body.always->end() ? std::vector<std::string>{} : found->second;
}

std::set<std::string> FileProjectStore::askServers() {
    std::lock_guard hold(m_lock);
    return {m_body.askServers.begin(), m_body.askServers.end()};
}

FileProjectStore::Body FileProjectStore::body() {
    std::lock_guard hold(m_lock);
    return m_body;
}

// The edit runs with both mutexes held and neither is recursive, so it must not call back into the
// store. Saving happens after m_lock is released, so getters do not wait for the disk.
void FileProjectStore::change(const std::function<void(Body&)>& edit) {
    std::lock_guard saving(m_saving);
    Body copy;
    {
        std::lock_guard hold(m_lock);
        edit(m_body);
        copy = m_body;
    }
    if (m_path) save(copy, *m_path);
}

void FileProjectStore::addPlace(const std::string& project, const std::string& host) {
    change([&](Body& body) {
        auto& list = body.places[project];
        // A host beyond the 200th is dropped silently.
        if (!contains(list, host) && list.size() < kMaxList) list.push_back(host);
    });
}

void FileProjectStore::addAlways(const std::string& project, const std::string& step) {
    change([&](Body& body) {
        if (!body.always) body.always.emplace();
        auto& list = (*body.always)[project];
        if (!contains(list, step) && list.size() < kMaxList) list.push_back(step);
    });
}

void FileProjectStore::addYes(const std::string& project, const CommandYes& yes) {
    change([&](Body& body) {
        auto& list = body.yeses[project];
        // An older yes for the same words and folder is removed first, so a full list still takes
        // its replacement: 200 becomes 199, then 200 again.
        std::erase_if(
            list, [&](const CommandYes& old) { return old.words == yes.words && old.folder == yes.folder; });
        if (list.size() < kMaxList) list.push_back(yes);
    });
}

void FileProjectStore::setAsk(const std::string& server, bool askEachCall) {
    change([&](Body& body) {
        // Switching the question off only removes the name here; it stays in seenServers, so
        // switches() still lists the server.
        std::erase(body.askServers, server);
        if (askEachCall && body.askServers.size() < kMaxList) body.askServers.push_back(server);
        if (!contains(body.seenServers, server) && body.seenServers.size() < kMaxList)
            body.seenServers.push_back(server);
    });
}

void FileProjectStore::noteServer(const std::string& server) {
    {
        std::lock_guard hold(m_lock);
        // Returning early spares a file write for a server already known. The lambda below tests
        // again, as another thread may have added the name once this lock was released.
        if (contains(m_body.seenServers, server) || m_body.seenServers.size() >= kMaxList) return;
    }
    change([&](Body& body) {
        if (!contains(body.seenServers, server) && body.seenServers.size() < kMaxList)
            body.seenServers.push_back(server);
    });
}

ServerSwitchList FileProjectStore::switches() {
    // One copy serves both lists, so names and switches come from the same moment.
    Body copy = body();
    std::vector<std::string> names = copy.seenServers;
    std::sort(names.begin(), names.end());
    ServerSwitchList list;
    for (const auto& name : names)
        list.servers.push_back(ServerSwitchWire{name, contains(copy.askServers, name)});
    return list;
}

}  // namespace velmor
