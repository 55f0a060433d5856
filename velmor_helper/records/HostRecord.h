#pragma once
// The spend record, record.jsonl: one JSON line per start, launch, finished turn, refusal and
// forgetting of a hosted conversation, and the pure sums the session host enforces its caps with.
// append(), lines() and tally() hold one lock within the process and an advisory lock on the file
// (exclusive to append, shared to read); the calculations are pure and run anywhere.
// tally() keeps the record's running sums and the byte offset and identity of the file they
// cover, so each call reads only what was appended since; a file replaced, cut or rewritten
// under it is read again from its start.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct stat;

#include "shared/core/Status.h"
#include "shared/files/PrivateFiles.h"
#include "velmor_helper/records/RecordLine.h"
#include "velmor_helper/records/RecordTally.h"

namespace velmor {

class HostRecord {
public:
    static constexpr std::size_t kReadLimit = 64 * 1024 * 1024;

    // The readable lines and the file's length when it was read. The file only grows, so a
    // reader tells a broken record by a smaller length, not by fewer lines: past 64 MiB only
    // the tail is read and the count of lines may fall while the record is whole.
    struct Read {
        std::vector<RecordLine> lines;
        std::uint64_t bytes = 0;
        Status status;  // why the record could not be read (HostFiles' reasons)
    };
    // The running sums of the readable lines, as of the file's length when it was read.
    struct Tallied {
        RecordTally tally;
        std::uint64_t bytes = 0;
        Status status;
    };
    struct Stamp {
        std::string at;
        std::string day;
        std::string month;
    };
    using Spent = RecordSpent;
    using Charge = RecordCharge;

    // Makes `folder` private first; the failure's message is the session host's to word.
    static std::optional<HostRecord> over(const std::string& folder, std::string* why = nullptr);
    // `readLimit` is the bound above; a test gives a small one to reach past it cheaply.
    explicit HostRecord(std::string file, std::size_t readLimit = kReadLimit)
        : m_file(std::move(file)), m_readLimit(readLimit) {}
    HostRecord(HostRecord&& other) noexcept;

    // Ok, or why the line could not be added (HostFiles' reasons).
    Status append(const RecordLine& line);
    Read lines();
    // What lines() would return, summed: equal to folding every line lines() gives, in order.
    Tallied tally();
    const std::string& file() const { return m_file; }
    // The calls append() opens and writes the record with; tests fail them through it. Set before
    // the record is shared.
    const FileCalls& calls() const { return m_calls; }
    void useCalls(FileCalls calls) { m_calls = std::move(calls); }

    static Stamp stamp(std::chrono::system_clock::time_point when);
    static std::vector<double> counted(const std::vector<RecordLine>& lines);
    static Spent spent(const std::vector<RecordLine>& lines, std::chrono::system_clock::time_point on);
    static int launches(const std::vector<RecordLine>& lines, std::chrono::system_clock::time_point since);
    static std::optional<std::string> lastSession(const std::vector<RecordLine>& lines,
                                                  const std::string& talk);
    static std::optional<std::string> lastSession(const std::vector<RecordLine>& lines,
                                                  const std::string& talk, const std::string& folder);
    static std::optional<Charge> charge(double sessionTotal, const std::optional<std::string>& session,
                                        bool resumed, const std::string& day,
                                        const std::vector<RecordLine>& lines);
    // Throws nothing: false unless the open file is plain and private.
    static bool checkPlain(int fd);
    // An ISO 8601 internet date and time ("2026-03-02T14:05:09+01:00", "…Z", fractions allowed).
    static std::optional<std::chrono::system_clock::time_point> readStamp(const std::string& at);

private:
    // Where the kept sums stop: just after a line feed of the file with this identity. The bytes
    // before that point are kept too, to notice a file rewritten in place to the same length.
    struct Mark {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::uint64_t offset = 0;
        std::string before;
    };
    static constexpr std::size_t kMarkBytes = 64;

    int openForReading(Status& failure, struct stat& status);

    std::string m_file;
    std::size_t m_readLimit;
    FileCalls m_calls;
    std::mutex m_lock;
    Mark m_mark;
    RecordTally m_tally;
};

}  // namespace velmor
