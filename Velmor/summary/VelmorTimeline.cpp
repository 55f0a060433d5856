/*
 * Keeps a time-ordered log in memory and hands full JSON snapshots of it to one writer thread.
 * Calls that need the lines go through `load` first, so the file is read on first use; `add` then
 * changes the vector, announces it and queues a snapshot through `save`. The mutex guards the
 * pending text and the flags shared with `writerLoop`, while the lines themselves stay on the
 * calling thread. The destructor raises the quit flag and joins, and the loop leaves only once
 * nothing is pending.
 */
#include "Velmor/summary/VelmorTimeline.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>

#include "shared/files/PrivateFiles.h"
#include "shared/json/RecordCoding.h"
#include "shared/json/WireJson.h"
#include "shared/time/WireDate.h"

namespace velmor {
namespace {

constexpr std::size_t kReadLimit = 4 * 1024 * 1024;

std::string timelineTrimmed(const std::string& s) {
    const char* ws = " \t\n\r\f\v";
    const std::size_t a = s.find_first_not_of(ws);
    if (a == std::string::npos) return {};
    return s.substr(a, s.find_last_not_of(ws) - a + 1);
}

// Reading and writing share this table, so the two directions cannot drift apart; changing a name
// here also affects entries already on disk.
constexpr auto kLineFields =
    std::tuple{record::field("id", &VelmorTimelineLine::id),
               record::field("at", &VelmorTimelineLine::at, wire::kSecondsCoder),
               record::field("kind", &VelmorTimelineLine::kind,
                             record::names(VelmorTimelineLine::kindText, VelmorTimelineLine::kindOf)),
               record::field("text", &VelmorTimelineLine::text)};

}  // namespace

VelmorTimeline::VelmorTimeline(std::string supportDir, QObject* parent)
    : QObject(parent), m_dir(std::move(supportDir)), m_path(m_dir + "/" + kFileName) {
    // Started in the body, once the mutex, conditions and flags used by the loop have been
    // constructed.
    m_writer = std::thread([this] { writerLoop(); });
}

VelmorTimeline::~VelmorTimeline() {
    {
        std::lock_guard lock(m_mutex);
        // Set under the lock so the writer cannot test its condition, miss the change and then
        // sleep through the notification.
        m_quit = true;
    }
    m_wake.notify_all();
    m_writer.join();
}

void VelmorTimeline::load() {
    if (m_loaded) return;
    m_loaded = true;
    auto bytes = readFileLimited(m_path, kReadLimit);
    if (!bytes) {
        // A file that exists but cannot be read is kept, not overwritten.
        struct stat st {};
        // An absent file is an ordinary first start and leaves nothing to set aside.
        m_setAside = ::lstat(m_path.c_str(), &st) == 0;
        return;
    }
    auto parsed = wire::parse(*bytes);
    if (!parsed || !parsed->is_array()) {
        m_setAside = true;
        return;
    }
    for (const nlohmann::json& item : *parsed) {
        auto line = record::read<VelmorTimelineLine>(item, kLineFields);
        if (!line) {
            m_setAside = true;
            continue;
        }
        m_lines.push_back(std::move(*line));
    }
    m_byDay.reset();
}

const std::vector<VelmorTimelineLine>& VelmorTimeline::lines() {
    load();
    return m_lines;
}

void VelmorTimeline::add(VelmorTimelineLine::Kind kind, const std::string& text, const std::string& id,
                         std::chrono::system_clock::time_point at) {
    load();
    std::string clean = timelineTrimmed(text);
    if (clean.empty()) return;
    if (std::any_of(m_lines.begin(), m_lines.end(), [&id](const auto& l) { return l.id == id; })) return;
    m_lines.push_back({id, at, kind, std::move(clean)});
    // Lines may arrive out of time order; the stable sort leaves lines of the same moment in the
    // order they were added.
    std::stable_sort(m_lines.begin(), m_lines.end(),
                     [](const auto& a, const auto& b) { return a.at < b.at; });
    // After the sort the oldest lines are in front, so 501 lines lose the first one.
    if (m_lines.size() > kMaxLines) {
        m_lines.erase(m_lines.begin(),
                      m_lines.begin() + static_cast<std::ptrdiff_t>(m_lines.size() - kMaxLines));
    }
    // Cleared before the signal, since a listener may ask for a day's lines at once and would get
    // the old grouping.
    m_byDay.reset();
    emit linesChanged();
    save();
}

void VelmorTimeline::save() {
    nlohmann::json all = nlohmann::json::array();
    for (const auto& l : m_lines) {
        all.push_back(record::write(l, kLineFields));
    }
    {
        std::lock_guard lock(m_mutex);
        // Only the newest snapshot matters; an older one not yet written is replaced.
        m_pending = wire::encode(all);
        // The mark passes to the writer once, so later snapshots do not move the freshly written
        // file aside. It is only raised here, so it survives when this snapshot is replaced before
        // being written.
        if (m_setAside) {
            m_pendingSetAside = true;
            m_setAside = false;
        }
    }
    m_wake.notify_all();
}

void VelmorTimeline::writerLoop() {
    std::unique_lock lock(m_mutex);
    while (true) {
        m_wake.wait(lock, [this] { return m_quit || m_pending; });
        // Quit alone ends the loop; text still pending is written first, and the next pass
        // returns.
        if (!m_pending) return;
        std::string data = std::move(*m_pending);
        m_pending.reset();
        const bool setAside = m_pendingSetAside;
        m_pendingSetAside = false;
        // Set before unlocking: the pending text is already taken, so `flush` would otherwise take
        // the writer for idle while the file is being written.
        m_writing = true;
        lock.unlock();
        // Missing parent folders are made too, below the nearest one that exists.
        std::string anchor = parentDir(m_dir);
        struct stat st {};
        while (anchor.size() > 1 && ::stat(anchor.c_str(), &st) != 0) anchor = parentDir(anchor);
        if (ensurePrivateDir(anchor, m_dir)) {
            if (setAside) {
                const std::string aside = m_path + ".unread-" + std::to_string(std::time(nullptr));
                // The old file must move before the new one takes its path, or its unread entries
                // would be replaced.
                std::rename(m_path.c_str(), aside.c_str());
            }
            (void)writeFileAtomic(m_path, data);
        }
        lock.lock();
        m_writing = false;
        m_idle.notify_all();
    }
}

void VelmorTimeline::flush() {
    std::unique_lock lock(m_mutex);
    m_idle.wait(lock, [this] { return !m_pending && !m_writing; });
}

std::vector<VelmorTimelineLine> VelmorTimeline::lines(const std::string& dayKey) {
    load();
    // Grouped on demand and kept until the log changes; each group keeps the order of the log.
    if (!m_byDay) {
        m_byDay.emplace();
        for (const auto& l : m_lines) (*m_byDay)[wire::dayKey(l.at)].push_back(l);
    }
    const auto it = m_byDay->find(dayKey);
    return it == m_byDay->end() ? std::vector<VelmorTimelineLine>{} : it->second;
}

std::string VelmorTimeline::words(const VelmorTimelineLine& line) {
    switch (line.kind) {
        case VelmorTimelineLine::Kind::Reminder:
            return "A reminder: " + line.text;
        case VelmorTimelineLine::Kind::Care:
            return line.text;
        case VelmorTimelineLine::Kind::Report:
            return "A report is ready: " + line.text;
        case VelmorTimelineLine::Kind::Morning:
            break;
    }
    const std::time_t t = std::chrono::system_clock::to_time_t(line.at);
    std::tm local{};
    localtime_r(&t, &local);
    // The line's own local hour decides, not the present one: 03:59 still reads as evening, 04:00
    // as morning and 17:00 as evening again.
    const char* greeting = local.tm_hour >= 4 && local.tm_hour <= 11    ? "Good morning."
                           : local.tm_hour >= 12 && local.tm_hour <= 16 ? "Good afternoon."
                                                                        : "Good evening.";
    return std::string(greeting) + " " + line.text;
}

}  // namespace velmor
