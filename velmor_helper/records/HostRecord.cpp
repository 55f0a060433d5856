#include "velmor_helper/records/HostRecord.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <map>
#include <nlohmann/json.hpp>

#include "shared/files/WriteAll.h"
#include "shared/json/WireJson.h"
#include "velmor_helper/records/HostFiles.h"

namespace velmor {
namespace {

constexpr const char* kReplacesNote =
    "replaces the stand-ins of cleanly stopped turns since the last reported total";

double usable(const std::optional<double>& value) {
    if (!value || !std::isfinite(*value) || *value < 0 || *value >= 1000000) return 0;
    return *value;
}

bool isUsable(const std::optional<double>& value) {
    return value && std::isfinite(*value) && *value >= 0 && *value < 1000000;
}

bool cleanStop(const RecordLine& line) {
    return line.standIn.value_or(false) && line.status &&
           (*line.status == "stopped" || *line.status == "brake");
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

std::optional<HostRecord::Failure> HostRecord::append(const RecordLine& line) {
    std::string bytes = wire::encode(line.toJson()) + "\n";
    std::lock_guard hold(m_lock);
    int fd = ::open(m_file.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return Failure{Failure::Kind::CannotWrite, errno};
    auto fail = [&](Failure failure) {
        ::close(fd);
        return failure;
    };
    if (!checkPlain(fd)) return fail({Failure::Kind::NotPlain, 0});
    while (::flock(fd, LOCK_EX) != 0)
        if (errno != EINTR) return fail({Failure::Kind::CannotWrite, errno});
    struct stat status {};
    if (::fstat(fd, &status) != 0) return fail({Failure::Kind::CannotWrite, errno});
    if (status.st_size > 0) {
        char last = 0;
        // A torn last line is closed, not continued.
        if (::pread(fd, &last, 1, status.st_size - 1) != 1 || last != '\n') bytes.insert(bytes.begin(), '\n');
    }
    if (Status written = writeAll(fd, bytes); !written) {
        int error = errno;
        (void)::ftruncate(fd, status.st_size);
        return fail({Failure::Kind::CannotWrite, error});
    }
    ::close(fd);  // releases the file lock
    return std::nullopt;
}

HostRecord::Read HostRecord::lines() {
    Read read;
    std::lock_guard hold(m_lock);
    int fd = ::open(m_file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT) read.failure = Failure{Failure::Kind::CannotRead, errno};
        return read;
    }
    if (!checkPlain(fd)) {
        ::close(fd);
        read.failure = Failure{Failure::Kind::NotPlain, 0};
        return read;
    }
    while (::flock(fd, LOCK_SH) != 0 && errno == EINTR) {
    }
    struct stat status {};
    (void)::fstat(fd, &status);
    auto bytes = HostFiles::readAll(fd, kReadLimit);
    int error = errno;
    ::close(fd);
    if (!bytes) {
        read.failure = Failure{Failure::Kind::CannotRead, error};
        return read;
    }
    read.bytes = static_cast<std::uint64_t>(status.st_size);
    std::size_t start = 0;
    while (start < bytes->size()) {
        std::size_t end = bytes->find('\n', start);
        if (end == std::string::npos) end = bytes->size();
        if (end > start) {
            if (auto parsed = wire::parse(std::string_view(*bytes).substr(start, end - start)))
                if (auto line = RecordLine::fromJson(*parsed)) read.lines.push_back(std::move(*line));
        }
        start = end + 1;
    }
    return read;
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
        long minutes = std::labs(offset) / 60;
        std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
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
    std::map<std::string, double> pending;
    std::vector<double> out;
    out.reserve(lines.size());
    for (const auto& line : lines) {
        const std::string key = line.session.value_or("") + " " + line.day;
        if (cleanStop(line)) pending[key] += usable(line.costUSD);
        double replaces = line.replacesUSD && std::isfinite(*line.replacesUSD) && *line.replacesUSD > 0
                              ? *line.replacesUSD
                              : 0;
        double taken = 0;
        if (auto at = pending.find(key); at != pending.end()) {
            taken = std::min(at->second, replaces);
            if (taken > 0) at->second -= taken;
        }
        out.push_back(usable(line.costUSD) - taken);
    }
    return out;
}

HostRecord::Spent HostRecord::spent(const std::vector<RecordLine>& lines,
                                    std::chrono::system_clock::time_point on) {
    const Stamp when = stamp(on);
    auto amounts = counted(lines);
    Spent sum;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].month != when.month) continue;
        sum.month += amounts[i];
        if (lines[i].day == when.day) sum.day += amounts[i];
    }
    sum.day = std::max(0.0, sum.day);
    sum.month = std::max(0.0, sum.month);
    return sum;
}

int HostRecord::launches(const std::vector<RecordLine>& lines, std::chrono::system_clock::time_point since) {
    int count = 0;
    for (const auto& line : lines) {
        if (line.event != "launch") continue;
        auto at = readStamp(line.at);
        if (at && *at >= since) ++count;
    }
    return count;
}

std::optional<std::string> HostRecord::lastSession(const std::vector<RecordLine>& lines,
                                                   const std::string& talk) {
    for (auto line = lines.rbegin(); line != lines.rend(); ++line)
        if (line->talk == talk && line->event == "start" && line->session) return line->session;
    return std::nullopt;
}

std::optional<std::string> HostRecord::lastSession(const std::vector<RecordLine>& lines,
                                                   const std::string& talk, const std::string& folder) {
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
        if (line->talk != talk) continue;
        if (line->event == "handed-off") return std::nullopt;
        if (line->event == "start" && line->session)
            return line->folder == folder ? line->session : std::nullopt;
    }
    return std::nullopt;
}

std::optional<HostRecord::Charge> HostRecord::charge(double total, const std::optional<std::string>& session,
                                                     bool resumed, const std::string& day,
                                                     const std::vector<RecordLine>& lines) {
    if (!isUsable(total)) return std::nullopt;
    if (!session) return Charge{total, 0, false, std::nullopt};
    std::vector<const RecordLine*> mine;
    for (const auto& line : lines)
        if (line.session == session) mine.push_back(&line);
    std::optional<double> previous;
    std::size_t sinceStart = 0;
    for (std::size_t i = mine.size(); i-- > 0;) {
        if (isUsable(mine[i]->sessionTotalUSD)) {
            previous = *mine[i]->sessionTotalUSD;
            sinceStart = i + 1;
            break;
        }
    }
    bool failed = false;
    double standIns = 0;
    for (std::size_t i = sinceStart; i < mine.size(); ++i) {
        const RecordLine& line = *mine[i];
        if (line.event == "turn" && line.status && line.status->rfind("failed", 0) == 0) failed = true;
        if (cleanStop(line) && line.day == day) standIns += usable(line.costUSD);
    }
    if (failed)
        return Charge{
            total, 0, true,
            "a turn since the last total ended by force or a crash: the session's total may have started "
            "again, so all of it is charged"};
    if (previous) {
        if (*previous > total)
            return Charge{total, 0, false, "the session's total started again; all of it is charged"};
        return Charge{total - *previous, standIns, false,
                      standIns > 0 ? std::optional<std::string>(kReplacesNote) : std::nullopt};
    }
    std::optional<std::string> note;
    if (standIns > 0)
        note = kReplacesNote;
    else if (resumed)
        note = "whole session total: its earlier turns are not in this record";
    return Charge{total, standIns, resumed, note};
}

}  // namespace velmor
