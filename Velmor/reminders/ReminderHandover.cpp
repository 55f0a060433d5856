/*
 * Carries a reminder notice from one run of the program to another through a small JSON file, and
 * carries news of its delivery back through a log of JSON lines. writeNotice() and readNotice()
 * must agree on the keys of the file, as recordDelivery(), deliveries() and pruneDeliveries() must
 * on those of the log. Readers check a field's type before converting it, because a conversion
 * from the wrong type would throw. A token is checked before a path built from it is written,
 * opened or unlinked.
 */
#include "Velmor/reminders/ReminderHandover.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <sstream>

#include <nlohmann/json.hpp>

#include "shared/files/PrivateFiles.h"
#include "shared/files/UniqueFd.h"

namespace velmor {

// Takes the low four bits of a fresh random value for each digit, so a token carries 64 bits and
// has the form validToken() accepts.
std::string ReminderHandover::newToken() {
    std::random_device random;
    std::string out;
    static const char* hex = "0123456789abcdef";
    for (int i = 0; i < 16; ++i) out += hex[random() & 15];
    return out;
}

// Only lower-case hex passes. With no slash or dot possible, a path made from a valid token stays
// inside m_dir; noticePath() itself does not check.
bool ReminderHandover::validToken(const std::string& token) {
    return token.size() == 16 && token.find_first_not_of("0123456789abcdef") == std::string::npos;
}

std::string ReminderHandover::noticePath(const std::string& token) const {
    return m_dir + "/reminder-" + token + ".json";
}

Status ReminderHandover::writeNotice(const std::string& token, const VelmorNotice& notice) const {
    if (!validToken(token)) return Status::invalid("not a reminder token");
    nlohmann::json j{
        {"id", notice.id}, {"title", notice.title}, {"body", notice.body}, {"date", notice.date}};
    // A silent notice has no "sound" key at all, which readNotice() turns back into an empty
    // optional.
    if (notice.sound) j["sound"] = *notice.sound;
    // Unsynced: the transient timer that reads it does not outlive a system crash either, and
    // quitting has about a second for 64 of these.
    AtomicWriteOptions options;
    options.sync = false;
    return writeFileAtomic(noticePath(token),
                           j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), options);
}

Result<VelmorNotice> ReminderHandover::readNotice(const std::string& token) const {
    if (!validToken(token)) return Status::invalid("not a reminder token");
    // O_NOFOLLOW makes the open fail on a symbolic link, and O_NONBLOCK keeps a FIFO under this
    // name from blocking the run before the file type is checked below.
    const UniqueFd fd(::open(noticePath(token).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return Status::fromErrno(errno, "reminder notice");
    struct stat st {};
    // Asks about the open descriptor, not the path, so the checks apply to the very file that is
    // read even if the name is replaced meanwhile.
    if (::fstat(fd.get(), &st) != 0) return Status::fromErrno(errno, "reminder notice");
    // The mask is octal and covers every group and other permission bit: mode 0600 passes, 0640 is
    // refused.
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
        return Status::denied("reminder notice is not a private file of this user");
    if (static_cast<std::size_t>(st.st_size) > kMostNoticeBytes) return Status::tooLarge("reminder notice");
    std::string data(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t got = 0;
    // One read may return fewer bytes than asked for, so it repeats until the size from fstat is
    // reached, the file ends or a read fails.
    while (got < data.size()) {
        const auto n = ::read(fd.get(), data.data() + got, data.size() - got);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    // Cuts off the zero bytes that were never filled, so the parser sees just what was read.
    data.resize(got);
    // With exceptions off, bad JSON gives a discarded value, which fails the is_object() test
    // below.
    const auto j = nlohmann::json::parse(data, nullptr, false);
    if (!j.is_object() || !j.contains("id") || !j["id"].is_string() || !j.contains("title") ||
        !j["title"].is_string() || !j.contains("body") || !j["body"].is_string() || !j.contains("date") ||
        !j["date"].is_number())
        return Status::corrupt("reminder notice does not read");
    VelmorNotice notice{j["id"], j["title"], j["body"], j["date"].get<double>(), std::nullopt};
    if (j.contains("sound") && j["sound"].is_string()) notice.sound = j["sound"].get<std::string>();
    return notice;
}

void ReminderHandover::removeNotice(const std::string& token) const {
    if (validToken(token)) ::unlink(noticePath(token).c_str());
}

void ReminderHandover::removeAllNotices() const {
    std::error_code ec;
    // With the error code given, a folder that cannot be opened yields an empty range and nothing
    // is removed.
    for (const auto& entry : std::filesystem::directory_iterator(m_dir, ec)) {
        const std::string name = entry.path().filename().string();
        // "reminder-" is 9 characters, the token 16 and ".json" 5, which makes 30 with the suffix
        // at 25. The length test comes first, as substr(25) would throw on a name shorter than
        // that. The delivery log does not match and stays.
        if (name.size() == 30 && name.rfind("reminder-", 0) == 0 && name.substr(25) == ".json" &&
            validToken(name.substr(9, 16)))
            ::unlink(entry.path().c_str());
    }
}

// The dump has no indentation and escapes line breaks inside the identifier, so a record is one
// line and the readers can split the log on newlines.
Status ReminderHandover::recordDelivery(const std::string& id, double when) const {
    const nlohmann::json j{{"id", id}, {"at", when}};
    return appendLineLocked(recordPath(), j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// An identifier delivered several times appears once in the set. A log that cannot be read gives
// an empty set, the same as no deliveries.
std::set<std::string> ReminderHandover::deliveries(double since) const {
    std::set<std::string> out;
    auto data = readFileLimited(recordPath(), kMostRecordBytes);
    if (!data) return out;
    std::istringstream lines(*data);
    for (std::string line; std::getline(lines, line);) {
        const auto j = nlohmann::json::parse(line, nullptr, false);
        if (!j.is_object() || !j.contains("id") || !j["id"].is_string() || !j.contains("at") ||
            !j["at"].is_number())
            continue;
        if (j["at"].get<double>() >= since) out.insert(j["id"].get<std::string>());
    }
    return out;
}

void ReminderHandover::pruneDeliveries(double since) const {
    auto data = readFileLimited(recordPath(), kMostRecordBytes);
    // Returning here keeps a log that could not be read from being replaced by an empty one.
    if (!data) return;
    std::string kept;
    std::istringstream lines(*data);
    for (std::string line; std::getline(lines, line);) {
        const auto j = nlohmann::json::parse(line, nullptr, false);
        if (j.is_object() && j.contains("at") && j["at"].is_number() && j["at"].get<double>() >= since)
            kept += line + "\n";
    }
    (void)writeFileAtomic(recordPath(), kept);
}

}  // namespace velmor
