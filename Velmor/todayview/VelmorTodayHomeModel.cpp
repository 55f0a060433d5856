/*
 * Holds the records of the session log's tail and, derived from them, a map of the sessions
 * finished on one day. load() makes the first read, add() extends both by a line, and
 * finishedToday() gathers the map again when m_finishedDay is empty or of another day. A change to
 * m_records must therefore either be carried into m_finished or reset m_finishedDay.
 * recordsChanged is emitted last, so a slot can read the new state at once.
 */
#include "Velmor/todayview/VelmorTodayHomeModel.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>

#include "Velmor/todayview/VelmorTodayHomeData.h"
#include "shared/files/UniqueFd.h"
#include "shared/text/Utf8.h"

namespace velmor {

VelmorTodayHomeModel::VelmorTodayHomeModel(std::string path, std::function<double()> now, QObject* parent)
    : QObject(parent), m_path(std::move(path)), m_now(std::move(now)) {}

void VelmorTodayHomeModel::refresh(bool force) {
    const double now = m_now();
    if (!force && m_readAt && now - *m_readAt < kQuietSeconds) return;
    // Set before the file is opened, so a missing log counts as read and add() takes lines from
    // then on.
    m_readAt = now;
    ++m_reads;
    // Not waited on: a pipe in its place is no log.
    UniqueFd fd(::open(m_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd) {
        if (!m_records.empty()) {
            m_records.clear();
            m_finishedDay.reset();
            emit recordsChanged();
        }
        return;
    }
    off_t size = ::lseek(fd.get(), 0, SEEK_END);
    if (size < 0) size = 0;
    // A file of 300000 bytes is read from 37856, which may lie inside a line or even inside a
    // character.
    const off_t from = size >= static_cast<off_t>(kTailBytes) ? size - static_cast<off_t>(kTailBytes) : 0;
    ::lseek(fd.get(), from, SEEK_SET);
    std::string bytes;
    char buf[65536];
    // Never more than the tail, even when the file grows while it is read.
    while (bytes.size() < kTailBytes) {
        const ssize_t n = ::read(fd.get(), buf, std::min(sizeof buf, kTailBytes - bytes.size()));
        if (n < 0) {
            // A failed read drops what came before it, so half a tail is not taken for the whole.
            bytes.clear();
            break;
        }
        if (n == 0) break;
        bytes.append(buf, static_cast<std::size_t>(n));
    }
    auto records = VelmorTodayHomeData::records(repairUtf8(bytes));
    if (records != m_records) {
        m_records = std::move(records);
        m_finishedDay.reset();
        emit recordsChanged();
    }
}

void VelmorTodayHomeModel::load() {
    if (!m_readAt) refresh(true);
}

void VelmorTodayHomeModel::add(const std::string& line) {
    if (!m_readAt) return;
    std::vector<VelmorSessionRecord> added = VelmorTodayHomeData::records(line);
    if (added.empty()) return;
    for (VelmorSessionRecord& r : added) {
        // The map is touched only while it is current; otherwise the next gathering finds the line
        // in m_records.
        if (m_finishedDay && (r.state == "finished" || r.state == "failed") &&
            VelmorTodayHomeData::sameDay(r.end, *m_finishedDay)) {
            // As finishedToday: of equal ends the later line wins.
            auto [it, fresh] = m_finished.try_emplace(r.session, r);
            if (!fresh && it->second.end <= r.end) it->second = r;
        }
        m_records.push_back(std::move(r));
    }
    // A quarter at a time, so that trimming is rare.
    if (m_records.size() > kMaxRecords) {
        // The 4097th record leaves the newest 3072. The map is gathered again, since its entries
        // may rest on records just removed.
        m_records.erase(m_records.begin(), m_records.end() - std::ptrdiff_t(kMaxRecords * 3 / 4));
        m_finishedDay.reset();
    }
    emit recordsChanged();
}

// The reference is to the member itself, so later calls change what it shows.
const std::map<std::string, VelmorSessionRecord>& VelmorTodayHomeModel::finishedToday(double now) {
    if (!m_finishedDay || !VelmorTodayHomeData::sameDay(*m_finishedDay, now)) {
        m_finished = VelmorTodayHomeData::finishedToday(m_records, now);
        m_finishedDay = now;
        ++m_gatherings;
    }
    return m_finished;
}

}  // namespace velmor
