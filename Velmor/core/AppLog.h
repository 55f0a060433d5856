#pragma once
// The application's one logging call. appendAppLog reads the clock and queues the entry; one
// writer thread appends it to the log file, so callers on any thread never wait for the disk and
// entries land in call order. Lines are "yyyy-MM-dd HH:mm:ss text" with control characters
// escaped as \uXXXX; the file restarts once it has reached 1 MiB. Logging never fails loudly: a
// folder or file that cannot be written only loses the line.
//
// The writer belongs to whoever builds the program (the shell, a test's main) and is installed for
// appendAppLog with installAppLog; with none installed a line is dropped.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace velmor {

class Places;

constexpr const char* kAppLogFile = "qd.log";
constexpr const char* kAppLogPattern = "yyyy-MM-dd HH:mm:ss";
constexpr std::size_t kAppLogLimitBytes = 1048576;

// U+0000–U+001F and U+007F become "\u" and four upper-case hex digits; all else is kept.
std::string escapedForLog(std::string_view text);
// "a .md file" for /x/notes/plan.md, "a file" when there is no extension.
std::string loggedPath(std::string_view path);

class AppLogWriter {
public:
    // `logsDir` is made private (0700) on the first entry, by `prepareDir` when given, else
    // below its existing parent folder.
    explicit AppLogWriter(std::string logsDir, std::function<void(const std::string&)> prepareDir = {});
    // Writes what is queued, then stops the writer thread.
    ~AppLogWriter();
    AppLogWriter(const AppLogWriter&) = delete;
    AppLogWriter& operator=(const AppLogWriter&) = delete;

    void append(std::string fileName, std::string text, std::string pattern,
                std::chrono::system_clock::time_point when = std::chrono::system_clock::now());
    // Blocks until every entry queued before the call is written. For tests and shut-down.
    void flush();

    // A writer on the logs folder of `places`, made private there on the first entry.
    static std::shared_ptr<AppLogWriter> inLogsFolder(const Places& places);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// Makes `writer` the one appendAppLog writes to (null: none). A call on another thread that already
// holds the previous writer finishes with it; the last holder destroys it.
void installAppLog(std::shared_ptr<AppLogWriter> writer);
// The installed writer, or null.
std::shared_ptr<AppLogWriter> installedAppLog();

void appendAppLog(std::string_view text, std::string_view fileName = kAppLogFile,
                  std::string_view pattern = kAppLogPattern);
// appendAppLog to the app log, in the shape a `log` seam takes.
void appLogLine(const std::string& line);

}  // namespace velmor
