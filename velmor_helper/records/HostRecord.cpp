#include "velmor_helper/records/HostRecord.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <memory>
#include <nlohmann/json.hpp>

#include "shared/files/PrivateFiles.h"
#include "shared/files/UniqueFd.h"
#include "shared/json/WireJson.h"
#include "velmor_helper/records/HostFiles.h"

namespace velmor {
namespace {

constexpr std::size_t kPiece = 1024 * 1024;

// Reads the open file from `from` to its end, handing on each non-empty line ended by a line feed.
// What follows the last line feed is left in `tail`, and `through` is the offset just after that
// line feed (or `from`). Returns 0, or the error number of a failed read.
template <typename OnLine>
int readLines(int fd, std::uint64_t from, std::string& tail, std::uint64_t& through, OnLine&& onLine) {
    std::unique_ptr<char[]> piece(new char[kPiece]);
    std::uint64_t at = from;
    through = from;
    tail.clear();
    for (;;) {
        ssize_t got = ::pread(fd, piece.get(), kPiece, static_cast<off_t>(at));
        if (got < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (got == 0) return 0;
        const std::string_view text(piece.get(), static_cast<std::size_t>(got));
        std::size_t start = 0;
        for (std::size_t end; (end = text.find('\n', start)) != std::string_view::npos; start = end + 1) {
            if (!tail.empty()) {
                tail.append(text.substr(start, end - start));
                onLine(std::string_view(tail));
                tail.clear();
            } else if (end > start) {
                onLine(text.substr(start, end - start));
            }
            through = at + end + 1;
        }
        tail.append(text.substr(start));
        at += static_cast<std::uint64_t>(got);
    }
}

// The bytes of the file just before `offset`, or nothing when they cannot be read.
std::optional<std::string> bytesBefore(int fd, std::uint64_t offset, std::size_t count) {
    const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(offset, count));
    std::string out(length, '\0');
    std::size_t done = 0;
    while (done < length) {
        ssize_t got =
            ::pread(fd, out.data() + done, length - done, static_cast<off_t>(offset - length + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return std::nullopt;
        done += static_cast<std::size_t>(got);
    }
    return out;
}

}  // namespace

std::optional<HostRecord> HostRecord::over(const std::string& folder, std::string* why) {
    Status made = HostFiles::makePrivate(folder);
    if (!made) {
        if (why) *why = made.message();
        return std::nullopt;
    }
    return HostRecord(folder + "/record.jsonl");
}

bool HostRecord::checkPlain(int fd) {
    return HostFiles::isPlain(fd);
}

Status HostRecord::append(const RecordLine& line) {
    const std::string bytes = wire::encode(line.toJson());
    std::lock_guard hold(m_lock);
    int fd = m_calls.callOpen(m_file.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return HostFiles::cannotWrite(errno);
    auto fail = [&](Status failure) {
        ::close(fd);
        return failure;
    };
    if (!checkPlain(fd)) return fail(HostFiles::notPlain());
    while (::flock(fd, LOCK_EX) != 0)
        if (errno != EINTR) return fail(HostFiles::cannotWrite(errno));
    if (!appendWholeLine(fd, bytes, m_file, m_calls)) return fail(HostFiles::cannotWrite(errno));
    ::close(fd);  // releases the file lock
    return Status::ok();
}

HostRecord::HostRecord(HostRecord&& other) noexcept
    : m_file(std::move(other.m_file)),
      m_readLimit(other.m_readLimit),
      m_calls(std::move(other.m_calls)),
      m_mark(std::move(other.m_mark)),
      m_tally(std::move(other.m_tally)) {}

// Opens the record for reading under a shared file lock; -1 with `failure` set, or left ok when
// there is no record yet.
int HostRecord::openForReading(Status& failure, struct stat& status) {
    int fd = ::open(m_file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT) failure = HostFiles::cannotRead(errno);
        return -1;
    }
    if (!checkPlain(fd)) {
        ::close(fd);
        failure = HostFiles::notPlain();
        return -1;
    }
    while (::flock(fd, LOCK_SH) != 0 && errno == EINTR) {
    }
    if (::fstat(fd, &status) != 0) {
        failure = HostFiles::cannotRead(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

HostRecord::Read HostRecord::lines() {
    Read read;
    std::lock_guard hold(m_lock);
    struct stat status {};
    UniqueFd fd(openForReading(read.status, status));
    if (!fd) return read;
    const auto size = static_cast<std::uint64_t>(status.st_size);
    // Past the bound only the tail is read; its first piece is usually part of a line and skipped.
    const std::uint64_t from = size > m_readLimit ? size - m_readLimit : 0;
    std::string tail;
    std::uint64_t through = 0;
    auto decode = [&](std::string_view text) {
        if (auto line = RecordLine::fromText(text)) read.lines.push_back(std::move(*line));
    };
    // Counting the lines first sizes the list once: a list grown by doubling may hold twice the
    // room it needs, and briefly three times while it moves.
    std::size_t pieces = 0;
    int error = readLines(fd.get(), from, tail, through, [&](std::string_view) { ++pieces; });
    if (!error) {
        read.lines.reserve(pieces + 1);
        error = readLines(fd.get(), from, tail, through, decode);
    }
    if (error) {
        read.lines.clear();
        read.status = HostFiles::cannotRead(error);
        return read;
    }
    if (!tail.empty()) decode(tail);
    read.bytes = size;
    return read;
}

HostRecord::Tallied HostRecord::tally() {
    Tallied out;
    std::lock_guard hold(m_lock);
    struct stat status {};
    UniqueFd fd(openForReading(out.status, status));
    if (!fd) {
        m_mark = {};
        m_tally = {};
        return out;
    }
    const auto size = static_cast<std::uint64_t>(status.st_size);
    std::string tail;
    std::uint64_t through = 0;
    if (size > m_readLimit) {
        // The window slides past the bound and sums cannot let go of old lines: fold the bytes
        // within the bound afresh each time, still without holding its lines.
        m_mark = {};
        m_tally = {};
        auto add = [&](std::string_view text) {
            if (auto line = RecordLine::fromText(text)) out.tally.add(*line);
        };
        if (int error = readLines(fd.get(), size - m_readLimit, tail, through, add)) {
            out.tally = {};
            out.status = HostFiles::cannotRead(error);
            return out;
        }
        if (!tail.empty()) add(tail);
        out.bytes = size;
        return out;
    }

    // The kept sums go on only over the same file, grown from where they stopped, with the bytes
    // before that point unchanged; anything else is read from the start.
    const bool same = m_mark.offset > 0 && m_mark.device == static_cast<std::uint64_t>(status.st_dev) &&
                      m_mark.inode == static_cast<std::uint64_t>(status.st_ino) && size >= m_mark.offset &&
                      bytesBefore(fd.get(), m_mark.offset, kMarkBytes) == m_mark.before;
    if (!same) {
        m_mark = {};
        m_tally = {};
    }
    auto add = [&](std::string_view text) {
        if (auto line = RecordLine::fromText(text)) m_tally.add(*line);
    };
    int error = readLines(fd.get(), m_mark.offset, tail, through, add);
    std::optional<std::string> before;
    if (!error) before = bytesBefore(fd.get(), through, kMarkBytes);
    if (error || !before) {
        m_mark = {};
        m_tally = {};
        out.status = HostFiles::cannotRead(error ? error : EIO);
        return out;
    }
    m_mark = Mark{static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino),
                  through, std::move(*before)};
    out.tally = m_tally;
    // A last line without its line feed counts now but is read again once it is ended.
    if (!tail.empty())
        if (auto line = RecordLine::fromText(tail)) out.tally.add(*line);
    out.bytes = size;
    return out;
}

HostRecord::Stamp HostRecord::stamp(std::chrono::system_clock::time_point when) {
    std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    Stamp out;
    out.at = text;
    long offset = local.tm_gmtoff;
    if (offset == 0) {
        out.at += "Z";
    } else {
        char zone[16];
        // A zone lies within a day of UTC; the bound also tells the compiler the text fits.
        const int minutes = static_cast<int>(std::labs(offset) / 60 % (24 * 60));
        std::snprintf(zone, sizeof zone, "%c%02d:%02d", offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
        out.at += zone;
    }
    std::strftime(text, sizeof text, "%Y-%m-%d", &local);
    out.day = text;
    out.month = out.day.substr(0, 7);
    return out;
}

std::optional<std::chrono::system_clock::time_point> HostRecord::readStamp(const std::string& at) {
    int year, month, day, hour, minute, second, consumed = 0;
    if (std::sscanf(at.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &year, &month, &day, &hour, &minute, &second,
                    &consumed) != 6 ||
        consumed != 19)
        return std::nullopt;
    std::size_t i = 19;
    double fraction = 0;
    if (i < at.size() && at[i] == '.') {
        std::size_t digits = ++i;
        while (i < at.size() && at[i] >= '0' && at[i] <= '9') ++i;
        if (i == digits) return std::nullopt;
        fraction = std::stod("0." + at.substr(digits, i - digits));
    }
    long offset = 0;
    if (i < at.size() && at[i] == 'Z' && i + 1 == at.size()) {
        offset = 0;
    } else if (i + 6 == at.size() && (at[i] == '+' || at[i] == '-') && at[i + 3] == ':') {
        int hours = 0, minutes = 0;
        if (std::sscanf(at.c_str() + i + 1, "%2d:%2d", &hours, &minutes) != 2) return std::nullopt;
        offset = (at[i] == '-' ? -1 : 1) * (hours * 3600L + minutes * 60L);
    } else {
        return std::nullopt;
    }
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
        return std::nullopt;
    std::tm utc{};
    utc.tm_year = year - 1900;
    utc.tm_mon = month - 1;
    utc.tm_mday = day;
    utc.tm_hour = hour;
    utc.tm_min = minute;
    utc.tm_sec = second;
    std::time_t seconds = ::timegm(&utc) - offset;
    return std::chrono::system_clock::from_time_t(seconds) +
           std::chrono::duration_cast<std::chrono::system_clock::duration>(
               std::chrono::duration<double>(fraction));
}

std::vector<double> HostRecord::counted(const std::vector<RecordLine>& lines) {
    RecordTally tally;
    std::vector<double> out;
    out.reserve(lines.size());
    for (const auto& line : lines) out.push_back(tally.add(line));
    return out;
}

HostRecord::Spent HostRecord::spent(const std::vector<RecordLine>& lines,
                                    std::chrono::system_clock::time_point on) {
    const Stamp when = stamp(on);
    return RecordTally::of(lines).spent(when.day, when.month);
}

int HostRecord::launches(const std::vector<RecordLine>& lines, std::chrono::system_clock::time_point since) {
    return RecordTally::of(lines).launches(since);
}

std::optional<std::string> HostRecord::lastSession(const std::vector<RecordLine>& lines,
                                                   const std::string& talk) {
    return RecordTally::of(lines).lastSession(talk);
}

std::optional<std::string> HostRecord::lastSession(const std::vector<RecordLine>& lines,
                                                   const std::string& talk, const std::string& folder) {
    return RecordTally::of(lines).lastSession(talk, folder);
}

std::optional<HostRecord::Charge> HostRecord::charge(double total, const std::optional<std::string>& session,
                                                     bool resumed, const std::string& day,
                                                     const std::vector<RecordLine>& lines) {
    return RecordTally::of(lines).charge(total, session, resumed, day);
}

}  // namespace velmor
