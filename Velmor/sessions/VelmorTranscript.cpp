/*
 * Turns transcript records into a Read by playing them in order into a blank session through the
 * board's turn handlers. A backward scan first finds the last prompt. Records before it take a
 * short branch that keeps only what outlives a turn; the rest go through the full handlers, with a
 * clock taken from the records' own times. Both branches share the map of tool calls, so a result
 * can meet a call made before the last prompt. The loop holds views and pointers into the records,
 * so these must stay in place until the replay returns.
 */
#include "Velmor/sessions/VelmorTranscript.h"

#include <QDateTime>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Velmor/board/VelmorBoard.h"

namespace velmor::VelmorTranscript {

namespace {

using Json = nlohmann::json;
using Kind = TranscriptRecord::Kind;

// Copies the text out of its record, so that the title handed back in the Read does not point into
// records the caller may drop.
std::optional<std::string> owned(std::optional<std::string_view> text) {
    return text ? std::optional<std::string>(*text) : std::nullopt;
}

}  // namespace

namespace {

// Days since 1970-01-01 of a civil date.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, which puts a leap day at the end of its year. For 1970-01-01
    // this gives y = 1969, era 4, yoe 369, doy 306 and doe 135080, and 4 * 146097 + 135080 -
    // 719468 = 0.
    y -= m <= 2;
    // Integer division rounds toward zero, so a negative year is lowered by 399 first to round
    // down: -1 gives era -1 and yoe 399, which keeps yoe within 0 to 399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // With March as month 0, (153 * month + 2) / 5 is the number of days before the month: 0 for
    // March, 31 for April, 61 for May.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The form every transcript writes, "YYYY-MM-DDTHH:MM:SS[.mmm](Z|+HH:MM)", read without Qt: one
// per record makes it the replay's hottest step. Nothing for any other form.
std::optional<BoardTime> quickTime(std::string_view t) {
    // Reads n digits from `at`, or gives -1 if one is missing or is no digit. The range checks
    // below therefore catch bad characters along with bad numbers.
    auto num = [&](std::size_t at, std::size_t n) -> int {
        int v = 0;
        for (std::size_t i = at; i < at + n; ++i) {
            if (i >= t.size() || t[i] < '0' || t[i] > '9') return -1;
            v = v * 10 + (t[i] - '0');
        }
        return v;
    };
    // Twenty characters are the 19 of date and time plus at least one for the zone. The length is
    // tested first, so the fixed indexes after it are in range.
    if (t.size() < 20 || t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':' || t[16] != ':') {
        return std::nullopt;
    }
    const int year = num(0, 4), month = num(5, 2), day = num(8, 2);
    const int hour = num(11, 2), minute = num(14, 2), second = num(17, 2);
    if (year < 0 || month < 1 || month > 12 || day < 1 || hour < 0 || hour > 23 || minute < 0 ||
        minute > 59 || second < 0 || second > 59) {
        return std::nullopt;
    }
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // 2024-02-29 passes with a limit of 28 + 1, while 2023-02-29 is turned down.
    if (day > kDays[month - 1] + (month == 2 && leap ? 1 : 0)) return std::nullopt;
    std::size_t at = 19;
    int millis = 0;
    if (at < t.size() && t[at] == '.') {
        std::size_t digits = 0;
        while (at + 1 + digits < t.size() && t[at + 1 + digits] >= '0' && t[at + 1 + digits] <= '9') ++digits;
        // A longer fraction is left to the Qt reading in readTime rather than cut here.
        if (digits == 0 || digits > 3) return std::nullopt;
        // The digits are scaled to thousandths by their count: ".5" gives 500, ".05" gives 50 and
        // ".005" gives 5.
        millis = num(at + 1, digits) * (digits == 1 ? 100 : digits == 2 ? 10 : 1);
        at += 1 + digits;
    }
    int offset = 0;
    // The zone has to end the text exactly. Each length is compared before the characters are
    // looked at, so nothing past the end is read.
    if (at + 1 == t.size() && t[at] == 'Z') {
        offset = 0;
    } else if (at + 6 == t.size() && (t[at] == '+' || t[at] == '-') && t[at + 3] == ':') {
        const int oh = num(at + 1, 2), om = num(at + 4, 2);
        if (oh < 0 || oh > 23 || om < 0 || om > 59) return std::nullopt;
        // The offset is subtracted below to reach UTC: 12:00:00+02:00 has offset 7200 and becomes
        // 10:00:00Z.
        offset = (t[at] == '-' ? -1 : 1) * (oh * 60 + om) * 60;
    } else {
        return std::nullopt;
    }
    const std::int64_t seconds =
        daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 + hour * 3600 +
        minute * 60 + second - offset;
    return BoardTime(std::chrono::milliseconds(seconds * 1000 + millis));
}

}  // namespace

// Tries quickTime first and gives Qt only what that turns down, such as a fraction of more than
// three digits, so a form missing from the quick reader costs time but not the result.
std::optional<BoardTime> readTime(std::string_view t) {
    if (const auto quick = quickTime(t)) return quick;
    // A zone is required: "Z" or an offset after the time.
    const bool zoned =
        !t.empty() &&
        (t.back() == 'Z' ||
         (t.size() > 6 && (t[t.size() - 6] == '+' || t[t.size() - 6] == '-') && t[t.size() - 3] == ':'));
    // Without this test Qt would take a time with no zone as local time, and the same transcript
    // would read differently from one machine to another.
    if (!zoned || t.size() < 20 || t[10] != 'T') return std::nullopt;
    const QDateTime dt = QDateTime::fromString(QString::fromUtf8(t.data(), static_cast<qsizetype>(t.size())),
                                               Qt::ISODateWithMs);
    if (!dt.isValid()) return std::nullopt;
    return BoardTime(std::chrono::milliseconds(dt.toMSecsSinceEpoch()));
}

// Anything but an array counts as no records: the replay still runs, and its Read has no last work
// time.
Read replay(const Json& records, const BoardSession& session) {
    std::vector<TranscriptRecord> read;
    if (records.is_array()) {
        read.reserve(records.size());
        for (const Json& record : records) read.push_back(TranscriptRecord::of(record));
    }
    return replay(read, session);
}

Read replay(const std::vector<TranscriptRecord>& records, const BoardSession& session) {
    static const Json kNoInput = Json::object();
    // Before any record: the epoch, as year 1 does not fit in nanosecond ticks.
    const BoardTime distantPast = BoardTime{};
    const BoardTime now = std::chrono::system_clock::now();
    BoardSession blank = BoardSession::make(session.id, session.cwd, now);
    BoardTime clock = distantPast;
    std::optional<std::string_view> pending;
    std::optional<std::string> title;
    std::optional<std::string> lastPromptText;
    // The tool record each call id last named, for its result.
    std::unordered_map<std::string_view, const TranscriptRecord*> tools;
    // Records of one turn mostly share their time: the last text read is not read again.
    std::optional<std::string_view> lastAt;
    std::optional<BoardTime> lastTime;

    // Stays 0 when there is no prompt, and then every record goes through the full branch.
    std::size_t lastPrompt = 0;
    for (std::size_t i = records.size(); i-- > 0;) {
        if (records[i].kind == Kind::Prompt) {
            lastPrompt = i;
            break;
        }
    }
    // The last prompt clears what the turns before it left, but for the last accepted prompt, the
    // numbering of steps, the changed files and the last work time: of those turns only these are
    // followed, and the board's own handling runs from the last prompt on.
    std::vector<std::string_view> earlierPrompts;
    // Only moves the last work time forward, so a record stamped earlier than the ones before it
    // does not pull it back.
    auto worked = [&] {
        if (!blank.lastWork || *blank.lastWork < clock) blank.lastWork = clock;
    };
    for (std::size_t index = 0; index < records.size(); ++index) {
        const TranscriptRecord& record = records[index];
        if (record.at) {
            // A time that cannot be read is remembered as well: the records that share it skip the
            // reading, and the clock keeps its previous value.
            if (!lastAt || *record.at != *lastAt) {
                lastAt = record.at;
                lastTime = readTime(*record.at);
            }
            if (lastTime) clock = *lastTime;
        }
        if (index < lastPrompt) {
            switch (record.kind) {
                case Kind::Prompt:
                    worked();
                    earlierPrompts.push_back(record.human && record.text ? std::string_view(*record.text)
                                                                         : std::string_view());
                    break;
                case Kind::Tool:
                    if (!record.id || !record.name || record.name->empty()) break;
                    worked();
                    if (*record.name != "AskUserQuestion") ++blank.activity.nextId;
                    // If an id comes twice, the later call replaces the earlier one, and results
                    // after it belong to the later call.
                    tools[*record.id] = &record;
                    break;
                case Kind::Result: {
                    if (!record.id) break;
                    const auto found = tools.find(*record.id);
                    if (found == tools.end()) break;
                    worked();
                    const TranscriptRecord& tool = *found->second;
                    if (!record.error)
                        if (auto path = VelmorBoard::changedFile(std::string(*tool.name), tool.input))
                            blank.changedFiles.insert(std::move(*path));
                    break;
                }
                case Kind::End:
                    worked();
                    break;
                case Kind::Title:
                    title = owned(record.text);
                    break;
                case Kind::LastPrompt:
                    lastPromptText = owned(record.text);
                    break;
                case Kind::Text:
                case Kind::None:
                case Kind::Other:
                    break;
            }
            continue;
        }
        // Runs once, just before the last prompt is submitted. It tries the earlier prompts from
        // the newest back on a throwaway activity, so begin() itself decides which text counts as
        // a prompt, and the first one it keeps is carried over.
        if (index == lastPrompt && !earlierPrompts.empty()) {
            for (auto it = earlierPrompts.rbegin(); it != earlierPrompts.rend(); ++it) {
                ThreadActivity probe;
                probe.begin(*it, clock);
                if (probe.prompt) {
                    blank.activity.prompt = std::move(probe.prompt);
                    break;
                }
            }
        }
        switch (record.kind) {
            case Kind::Title:
                title = owned(record.text);
                break;
            case Kind::LastPrompt:
                lastPromptText = owned(record.text);
                break;
            case Kind::Prompt: {
                const bool human = record.human && record.text;
                VelmorBoard::promptSubmitted(
                    blank, human ? std::string_view(*record.text) : std::string_view(), false, clock);
                // Text written before this prompt must not become the closing line of the turn
                // that starts here.
                pending.reset();
                break;
            }
            case Kind::Tool: {
                if (!record.id || !record.name || record.name->empty()) break;
                // The handlers get an object in every case; an input of another type is replaced
                // by the shared empty one.
                const Json& input = record.input.is_object() ? record.input : kNoInput;
                const std::string name(*record.name), id(*record.id);
                VelmorBoard::toolStarted(blank, {name, input, &id}, false, clock);
                tools[*record.id] = &record;
                break;
            }
            case Kind::Result: {
                if (!record.id) break;
                const auto found = tools.find(*record.id);
                if (found == tools.end()) break;
                const TranscriptRecord& tool = *found->second;
                const std::string name(*tool.name), id(*tool.id);
                const VelmorBoard::ToolCall call{name, tool.input.is_object() ? tool.input : kNoInput, &id};
                const std::string_view out = record.out ? std::string_view(*record.out) : std::string_view();
                // An interrupted result without an error still goes to toolFinished, with false in
                // the place of success.
                if (record.error) {
                    VelmorBoard::toolFailed(blank, call, out, false, clock);
                } else {
                    VelmorBoard::toolFinished(blank, call, out, !record.interrupted, false, clock);
                }
                break;
            }
            case Kind::Text:
                // Each text replaces the one before, so End closes the turn with the latest; a
                // record without text leaves the earlier one standing.
                if (record.text) pending = record.text;
                break;
            case Kind::End:
                VelmorBoard::stopped(blank, pending ? std::string(*pending) : std::string(), false, clock);
                break;
            case Kind::None:
            case Kind::Other:
                break;
        }
    }
    if (lastPromptText) {
        blank.activity.remember(*lastPromptText);
    }
    Read read;
    read.activity = std::move(blank.activity);
    read.lastRun = std::move(blank.lastRun);
    read.lastChange = std::move(blank.lastChange);
    read.changedFiles = std::move(blank.changedFiles);
    // Work seen before any readable time is stamped with the epoch, which is no real time, so
    // lastWork stays empty then.
    if (blank.lastWork && *blank.lastWork != distantPast) read.lastWork = blank.lastWork;
    read.title = std::move(title);
    read.turnEnded = blank.status == SessionStatus::Finished;
    read.finalLine = std::move(blank.finalLine);
    return read;
}

}  // namespace velmor::VelmorTranscript
