#include "Velmor/core/AppLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <thread>
#include <variant>

#include "platform/places/Places.h"
#include "shared/concurrency/ClosableQueue.h"
#include "shared/concurrency/OneShot.h"
#include "shared/files/PrivateFiles.h"
#include "shared/files/UniqueFd.h"
#include "shared/time/DateFormat.h"

namespace velmor {

std::string escapedForLog(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        // Control scalars are all single bytes in UTF-8, and no byte of a longer sequence falls
        // in these ranges, so a byte scan escapes exactly the scalars it should.
        if (c < 0x20 || c == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04X", c);
            out += buf;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

std::string loggedPath(std::string_view path) {
    auto slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    auto dot = name.rfind('.');
    // A leading dot names a hidden file, not an extension.
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return "a file";
    return "a ." + std::string(name.substr(dot + 1)) + " file";
}

namespace {

struct Entry {
    std::string fileName;
    std::string text;
    std::string pattern;
    std::chrono::system_clock::time_point when;
};
using Work = std::variant<Entry, OneShot<bool>>;

}  // namespace

struct AppLogWriter::Impl {
    Impl(std::string dir, std::function<void(const std::string&)> prep)
        : logsDir(std::move(dir)), prepare(std::move(prep)), thread([this] { run(); }) {}

    void run() {
        while (auto work = queue.pop()) {
            if (auto* entry = std::get_if<Entry>(&*work))
                write(*entry);
            else
                std::get<OneShot<bool>>(*work).set(true);
        }
    }

    void write(const Entry& e) {
        if (!dirReady) {
            // Errors are ignored: a folder that cannot be made only loses lines.
            if (prepare)
                prepare(logsDir);
            else
                ensurePrivateDir(parentDir(logsDir), logsDir);
            dirReady = true;
        }
        const std::string path = logsDir + "/" + e.fileName;
        std::string line = formatDate(e.when, e.pattern);
        line += ' ';
        line += escapedForLog(e.text);
        line += '\n';

        struct stat st {};
        const bool exists = ::lstat(path.c_str(), &st) == 0;
        auto known = sizes.find(e.fileName);
        if (known != sizes.end() && exists) {
            if (known->second < kAppLogLimitBytes)
                appendLine(path, e.fileName, line);
            else
                restart(path, e.fileName, line);
            return;
        }
        if (!exists) {
            if (Status s = writeFileAtomic(path, line, 0600); !s) {
                cannotWrite(s.message());
                return;
            }
            sizes[e.fileName] = line.size();
            return;
        }
        std::size_t size = S_ISREG(st.st_mode) ? static_cast<std::size_t>(st.st_size) : 0;
        if (size >= kAppLogLimitBytes)
            restart(path, e.fileName, line);
        else
            appendLine(path, e.fileName, line, size);
    }

    void appendLine(const std::string& path, const std::string& name, const std::string& line,
                    std::size_t knownSize = 0) {
        auto it = sizes.find(name);
        std::size_t before = it != sizes.end() ? it->second : knownSize;
        UniqueFd fd(::open(path.c_str(), O_RDWR | O_APPEND | O_NOFOLLOW | O_CLOEXEC));
        if (fd) {
            if (it == sizes.end()) ::fchmod(fd.get(), 0600);
            // A full disk: the line is lost whole, and the next one starts on its own.
            if (Status s = appendWholeLine(fd.get(), std::string_view(line).substr(0, line.size() - 1),
                                           "Velmor could not append to " + path);
                !s)
                cannotWrite(s.message());
        } else {
            cannotWrite(Status::fromErrno(errno, "Velmor could not open " + path).message());
        }
        // The count grows even when the write failed; the next restart repairs it.
        sizes[name] = before + line.size();
    }

    // The new file replaces the old one only once it is whole: a full disk keeps the old log, and
    // the next line tries again.
    void restart(const std::string& path, const std::string& name, const std::string& line) {
        if (Status s = writeFileAtomic(path, line, 0600); !s) {
            cannotWrite(s.message());
            sizes.erase(name);
            return;
        }
        sizes[name] = line.size();
    }

    // A log that cannot be written says so once, where a person starting Velmor can see it.
    void cannotWrite(const std::string& why) {
        if (warned) return;
        warned = true;
        std::fprintf(stderr, "Velmor: the log cannot be written, so Velmor keeps none: %s\n", why.c_str());
    }

    // Constant after construction.
    const std::string logsDir;
    const std::function<void(const std::string&)> prepare;
    ClosableQueue<Work> queue;
    // Only touched on the writer thread.
    bool dirReady = false;
    bool warned = false;
    std::map<std::string, std::size_t> sizes;
    std::thread thread;  // last, so it starts after the members it uses
};

AppLogWriter::AppLogWriter(std::string logsDir, std::function<void(const std::string&)> prepareDir)
    : m_impl(std::make_unique<Impl>(std::move(logsDir), std::move(prepareDir))) {}

AppLogWriter::~AppLogWriter() {
    m_impl->queue.close();
    if (m_impl->thread.joinable()) m_impl->thread.join();
}

void AppLogWriter::append(std::string fileName, std::string text, std::string pattern,
                          std::chrono::system_clock::time_point when) {
    m_impl->queue.push(Entry{std::move(fileName), std::move(text), std::move(pattern), when});
}

void AppLogWriter::flush() {
    OneShot<bool> done;
    if (m_impl->queue.push(done)) done.waitFor(std::chrono::seconds(30));
}

std::shared_ptr<AppLogWriter> AppLogWriter::inLogsFolder(const Places& places) {
    return std::make_shared<AppLogWriter>(places.logsDir(),
                                          [places](const std::string& dir) { places.ensure(dir); });
}

namespace {

// Never destroyed: a thread may still log while static destructors run.
std::atomic<std::shared_ptr<AppLogWriter>>& installed() {
    static auto* writer = new std::atomic<std::shared_ptr<AppLogWriter>>();
    return *writer;
}

}  // namespace

void installAppLog(std::shared_ptr<AppLogWriter> writer) {
    installed().store(std::move(writer));
}

std::shared_ptr<AppLogWriter> installedAppLog() {
    return installed().load();
}

void appendAppLog(std::string_view text, std::string_view fileName, std::string_view pattern) {
    if (auto writer = installed().load())
        writer->append(std::string(fileName), std::string(text), std::string(pattern));
}

void appLogLine(const std::string& line) {
    appendAppLog(line);
}

}  // namespace velmor
