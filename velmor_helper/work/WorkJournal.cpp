#include "velmor_helper/work/WorkJournal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <random>

#include "shared/files/PrivateFiles.h"
#include "shared/files/UniqueFd.h"
#include "shared/files/WriteAll.h"
#include "shared/json/WireJson.h"
#include "velmor_helper/guard/Sha256Stream.h"
#include "velmor_helper/records/HostFiles.h"

namespace velmor {

namespace {

Status damaged() {
    return Status::corrupt("the work record is damaged");
}

Status wrongState() {
    return Status::invalid("that piece of work is not in a state for this");
}

Status cannotWrite(int error) {
    return Status::io("the work record could not be written: " +
                      Status::fromErrno(error, "journal.jsonl").message());
}

std::string digestOf(std::int64_t seq, std::string_view canonical) {
    Sha256Stream hash;
    std::string head = std::to_string(seq);
    head.push_back('\0');
    hash.add(head);
    hash.add(canonical);
    return hash.hexDigest();
}

// {"digest":"<64 hex>","item":<item>,"seq":<seq>}, the layout a sorted-key dump of the three gives.
// The item is encoded once, strictly (text that is no UTF-8 throws), and that text is both what the
// digest covers and what the line holds: for valid text it equals the canonical encoding.
std::string lineText(std::int64_t seq, const WorkItem& item) {
    const std::string canonical = item.toJson().dump();
    std::string line = "{\"digest\":\"" + digestOf(seq, canonical) + "\",\"item\":";
    line += canonical;
    line += ",\"seq\":" + std::to_string(seq) + "}\n";
    return line;
}

// The item's text in a line as lineText writes it, {"digest":"<64 hex>","item":<item>,"seq":<seq>}:
// there it is the canonical encoding the digest covers, so it is hashed as it stands instead of
// being encoded again. Any other layout gives nothing and is checked the long way.
std::optional<std::string_view> itemText(std::string_view line, std::int64_t seq) {
    constexpr std::string_view kHead = "{\"digest\":\"";
    constexpr std::string_view kItem = "\",\"item\":";
    constexpr std::size_t kHex = 64;
    const std::string tail = ",\"seq\":" + std::to_string(seq) + "}";
    const std::size_t start = kHead.size() + kHex + kItem.size();
    if (line.size() < start + tail.size() || line.substr(0, kHead.size()) != kHead ||
        line.substr(kHead.size() + kHex, kItem.size()) != kItem ||
        line.substr(line.size() - tail.size()) != tail)
        return std::nullopt;
    return line.substr(start, line.size() - start - tail.size());
}

void syncFolder(const std::string& folder) {
    UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir) ::fsync(dir.get());
}

}  // namespace

WorkJournal::WorkJournal(std::string folder, FileCalls calls)
    : m_folder(std::move(folder)), m_file(m_folder + "/journal.jsonl"), m_calls(std::move(calls)) {
    if (!m_calls.write)
        m_calls.write = [](int fd, const char* data, std::size_t size) { return ::write(fd, data, size); };
    if (!m_calls.sync) m_calls.sync = [](int fd) { return ::fsync(fd); };
}

Result<std::unique_ptr<WorkJournal>> WorkJournal::open(const std::string& folder, FileCalls calls) {
    if (auto made = HostFiles::makePrivate(folder); !made) return made;
    std::unique_ptr<WorkJournal> journal(new WorkJournal(folder, std::move(calls)));
    if (auto read = journal->replay(); !read) return read;
    journal->compact();
    return journal;
}

std::string WorkJournal::digest(std::int64_t seq, const WorkItem& item) {
    std::string canonical;
    try {
        canonical = wire::encode(item.toJson());
    } catch (...) {
        canonical.clear();
    }
    return digestOf(seq, canonical);
}

Status WorkJournal::replay() {
    // Read in blocks, a line at a time, so opening a long journal holds the table and one block,
    // not the whole file. O_NOFOLLOW refuses a link in place of the file.
    UniqueFd fd(::open(m_file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
        if (errno == ENOENT) return Status::ok();
        return Status::fromErrno(errno, "journal.jsonl");
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return Status::fromErrno(errno, "journal.jsonl");
    if (!S_ISREG(info.st_mode)) return Status::corrupt("journal.jsonl is not a regular file");
    constexpr std::size_t kBlock = 1 << 20;
    std::string buffer;
    std::size_t begin = 0;
    bool ended = false;
    char lastByte = '\n';
    // One complete line; false once the journal is found damaged.
    auto take = [this](std::string_view piece) {
        if (piece.empty()) return true;
        auto line = wire::parseObject(piece);
        std::optional<WorkItem> item;
        std::int64_t seq = 0;
        std::string digestText;
        if (line) {
            auto seqValue = wire::getInt(*line, "seq");
            auto digestValue = wire::getString(*line, "digest");
            auto itemValue = line->find("item");
            if (seqValue && digestValue && itemValue != line->end()) {
                seq = *seqValue;
                digestText = *digestValue;
                item = WorkItem::fromJson(*itemValue);
            }
        }
        if (!item || seq != m_sequence + 1) return false;
        const auto text = itemText(piece, seq);
        if (!(text && digestOf(seq, *text) == digestText) && digestText != digest(seq, *item)) return false;
        m_sequence = seq;
        ++m_lines;
        m_rows[item->id] = std::move(*item);
        return true;
    };
    while (!ended) {
        if (begin > 0) {
            buffer.erase(0, begin);
            begin = 0;
        }
        const std::size_t had = buffer.size();
        buffer.resize(had + kBlock);
        ssize_t got = ::read(fd.get(), buffer.data() + had, kBlock);
        if (got < 0 && errno == EINTR) {
            buffer.resize(had);
            continue;
        }
        if (got < 0) return Status::fromErrno(errno, "journal.jsonl");
        buffer.resize(had + static_cast<std::size_t>(got));
        if (got == 0) ended = true;
        if (got > 0) lastByte = buffer.back();
        for (;;) {
            std::size_t end = buffer.find('\n', begin);
            if (end == std::string::npos) {
                if (!ended) break;
                end = buffer.size();
            }
            std::string_view piece(buffer.data() + begin, end - begin);
            const bool last = end >= buffer.size();
            begin = std::min(end + 1, buffer.size());
            if (!take(piece)) {
                m_damaged = true;
                return Status::ok();
            }
            if (last) break;
        }
    }
    if (lastByte != '\n') m_damaged = true;
    return Status::ok();
}

void WorkJournal::compact() {
    if (m_damaged || m_lines <= m_rows.size()) return;
    // Written a block of lines at a time: the table already holds every piece's words, and a
    // second copy of them all as text would double what opening needs.
    constexpr std::size_t kBlock = 1 << 20;
    std::int64_t seq = 0;
    AtomicWriteOptions options;
    options.fill = [&](int fd) {
        std::string block;
        for (const auto& [id, item] : m_rows) {
            try {
                block += lineText(++seq, item);
            } catch (...) {
                return Status::corrupt("a piece could not be written as JSON");
            }
            if (block.size() >= kBlock) {
                if (Status st = writeAll(fd, block); !st) return st;
                block.clear();
            }
        }
        return writeAll(fd, block);
    };
    // A failed compaction leaves the old, sound file in place.
    if (!writeFileAtomic(m_file, {}, options)) return;
    m_sequence = seq;
    m_lines = m_rows.size();
}

WorkJournal::Outcome<void> WorkJournal::change(const std::string& id, const std::optional<States>& from,
                                               const Body& body) {
    std::lock_guard guard(m_lock);
    if (m_damaged) return damaged();
    std::optional<WorkItem> current;
    if (auto it = m_rows.find(id); it != m_rows.end()) current = it->second;
    if (!current && from) return Status::notFound("no such piece of work");
    if (current && !from) return Status::invalid("that piece of work is already recorded");
    if (from && !from->count(current->state)) return wrongState();
    auto next = body(current);
    if (!next) return next.status();
    const WorkItem& item = *next;
    if (item.id != id) return wrongState();
    if (current) {
        bool kept = item.project == current->project && item.folder == current->folder &&
                    (current->session.empty() || item.session == current->session) &&
                    item.attempt >= current->attempt;
        if (!kept) return wrongState();
    }
    return append(item);
}

WorkJournal::Outcome<void> WorkJournal::append(const WorkItem& item) {
    const std::int64_t seq = m_sequence + 1;
    std::string text;
    try {
        text = lineText(seq, item);
    } catch (...) {
        return Status::invalid("the piece could not be written as JSON");
    }
    UniqueFd fd(::open(m_file.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) return cannotWrite(errno);
    text.pop_back();  // the append adds the line break
    if (!appendWholeLine(fd.get(), text, m_file, m_calls, true)) {
        int err = errno;
        // Cut back to the last whole line, but what the disk holds after a failed sync is not
        // known: the journal stays shut until it is set aside.
        m_damaged = true;
        return cannotWrite(err);
    }
    m_sequence = seq;
    ++m_lines;
    m_rows[item.id] = item;
    return {};
}

WorkJournal::Outcome<void> WorkJournal::create(const WorkItem& item) {
    return change(item.id, std::nullopt,
                  [&](const std::optional<WorkItem>&) -> Result<WorkItem> { return item; });
}

WorkJournal::Outcome<std::vector<WorkItem>> WorkJournal::all() const {
    std::lock_guard guard(m_lock);
    if (m_damaged) return damaged();
    std::vector<WorkItem> out;
    out.reserve(m_rows.size());
    for (const auto& [id, item] : m_rows) out.push_back(item);
    return out;
}

WorkJournal::Outcome<std::optional<WorkItem>> WorkJournal::get(const std::string& id) const {
    std::lock_guard guard(m_lock);
    if (m_damaged) return damaged();
    auto it = m_rows.find(id);
    if (it == m_rows.end()) return std::optional<WorkItem>();
    return std::optional<WorkItem>(it->second);
}

WorkJournal::Table WorkJournal::table() const {
    std::lock_guard guard(m_lock);
    Table out;
    out.damaged = m_damaged;
    for (const auto& [id, item] : m_rows) out.rows.push_back(item);
    return out;
}

std::int64_t WorkJournal::sequence() const {
    std::lock_guard guard(m_lock);
    return m_sequence;
}

WorkJournal::Outcome<std::string> WorkJournal::setAside(std::int64_t unixSeconds) {
    std::lock_guard guard(m_lock);
    if (!m_damaged) return wrongState();
    std::time_t when = static_cast<std::time_t>(unixSeconds);
    std::tm local{};
    ::localtime_r(&when, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    std::random_device random;
    std::uniform_int_distribution<std::uint32_t> any;
    std::string name = m_folder + "/journal-damaged-" + stamp + "-" + std::to_string(::getpid()) + "-" +
                       std::to_string(any(random)) + ".jsonl";
    if (::rename(m_file.c_str(), name.c_str()) != 0) return cannotWrite(errno);
    syncFolder(m_folder);
    m_rows.clear();
    m_sequence = 0;
    m_lines = 0;
    m_damaged = false;
    return name;
}

}  // namespace velmor
