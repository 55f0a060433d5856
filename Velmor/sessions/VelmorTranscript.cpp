#include "Velmor/sessions/VelmorTranscript.h"

#include <QDateTime>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "Velmor/board/VelmorBoard.h"

namespace velmor::VelmorTranscript {

namespace {

using Json = nlohmann::json;

std::optional<std::string> text(const Json& record, const char* key) {
    const auto it = record.find(key);
    if (it == record.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

const std::string* str(const Json& record, const char* key) {
    const auto it = record.find(key);
    return it == record.end() || !it->is_string() ? nullptr : &it->get_ref<const std::string&>();
}

bool isTrue(const Json& record, const char* key) {
    const auto it = record.find(key);
    return it != record.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

namespace {

// Days since 1970-01-01 of a civil date.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The form every transcript writes, "YYYY-MM-DDTHH:MM:SS[.mmm](Z|+HH:MM)", read without Qt: one
// per record makes it the replay's hottest step. Nothing for any other form.
std::optional<BoardTime> quickTime(const std::string& t) {
    auto num = [&](std::size_t at, std::size_t n) -> int {
        int v = 0;
        for (std::size_t i = at; i < at + n; ++i) {
            if (i >= t.size() || t[i] < '0' || t[i] > '9') return -1;
            v = v * 10 + (t[i] - '0');
        }
        return v;
    };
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
    if (day > kDays[month - 1] + (month == 2 && leap ? 1 : 0)) return std::nullopt;
    std::size_t at = 19;
    int millis = 0;
    if (at < t.size() && t[at] == '.') {
        std::size_t digits = 0;
        while (at + 1 + digits < t.size() && t[at + 1 + digits] >= '0' && t[at + 1 + digits] <= '9') ++digits;
        if (digits == 0 || digits > 3) return std::nullopt;
        millis = num(at + 1, digits) * (digits == 1 ? 100 : digits == 2 ? 10 : 1);
        at += 1 + digits;
    }
    int offset = 0;
    if (at + 1 == t.size() && t[at] == 'Z') {
        offset = 0;
    } else if (at + 6 == t.size() && (t[at] == '+' || t[at] == '-') && t[at + 3] == ':') {
        const int oh = num(at + 1, 2), om = num(at + 4, 2);
        if (oh < 0 || oh > 23 || om < 0 || om > 59) return std::nullopt;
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

std::optional<BoardTime> readTime(const std::string& t) {
    if (const auto quick = quickTime(t)) return quick;
    // A zone is required: "Z" or an offset after the time.
    const bool zoned =
        !t.empty() &&
        (t.back() == 'Z' ||
         (t.size() > 6 && (t[t.size() - 6] == '+' || t[t.size() - 6] == '-') && t[t.size() - 3] == ':'));
    if (!zoned || t.size() < 20 || t[10] != 'T') return std::nullopt;
    const QDateTime dt = QDateTime::fromString(QString::fromStdString(t), Qt::ISODateWithMs);
    if (!dt.isValid()) return std::nullopt;
    return BoardTime(std::chrono::milliseconds(dt.toMSecsSinceEpoch()));
}

Read replay(const Json& records, const BoardSession& session) {
    const BoardTime distantPast = BoardTime(std::chrono::seconds(-62135596800LL));
    const BoardTime now = std::chrono::system_clock::now();
    BoardSession blank = BoardSession::make(session.id, session.cwd, now);
    BoardTime clock = distantPast;
    std::string pending;
    std::optional<std::string> title;
    std::optional<std::string> lastPromptText;
    // Each call's PreToolUse payload, kept to grow into its PostToolUse payload.
    std::unordered_map<std::string, Json> tools;
    // Records of one turn mostly share their time: the last text read is not read again.
    std::string lastAt;
    std::optional<BoardTime> lastTime;

    if (records.is_array()) {
        // A prompt clears the final line, so the reply of every turn before the last prompt is
        // never seen: it is not summed up.
        std::size_t lastPrompt = 0;
        for (std::size_t i = records.size(); i-- > 0;) {
            const Json& record = records[i];
            const std::string* kind = record.is_object() ? str(record, "t") : nullptr;
            if (kind && *kind == "prompt") {
                lastPrompt = i;
                break;
            }
        }
        std::size_t index = 0;
        for (const Json& record : records) {
            const bool superseded = index++ < lastPrompt;
            if (!record.is_object()) continue;
            if (const std::string* at = str(record, "at")) {
                if (*at != lastAt) {
                    lastAt = *at;
                    lastTime = readTime(*at);
                }
                if (lastTime) clock = *lastTime;
            }
            const std::string* kind = str(record, "t");
            if (!kind) continue;
            if (*kind == "title") {
                title = text(record, "text");
            } else if (*kind == "last-prompt") {
                lastPromptText = text(record, "text");
            } else if (*kind == "prompt") {
                const std::string* prompt = isTrue(record, "human") ? str(record, "text") : nullptr;
                VelmorBoard::apply("UserPromptSubmit", Json{{"prompt", prompt ? *prompt : std::string()}},
                                   blank, clock);
                pending.clear();
            } else if (*kind == "tool") {
                const std::string* id = str(record, "id");
                const std::string* name = str(record, "name");
                if (!id || !name || name->empty()) continue;
                const auto in = record.find("input");
                Json payload = {{"tool_name", *name},
                                {"tool_input", in != record.end() && in->is_object() ? *in : Json::object()},
                                {"tool_use_id", *id}};
                VelmorBoard::apply("PreToolUse", payload, blank, clock);
                tools[*id] = std::move(payload);
            } else if (*kind == "result") {
                const std::string* id = str(record, "id");
                if (!id) continue;
                const auto tool = tools.find(*id);
                if (tool == tools.end()) continue;
                const std::string* out = str(record, "out");
                Json& payload = tool->second;
                if (isTrue(record, "error")) {
                    payload["tool_response"] = Json::object();
                    payload["error"] = out ? *out : std::string();
                    VelmorBoard::apply("PostToolUseFailure", payload, blank, clock);
                } else {
                    payload["tool_response"] = {{"stdout", out ? *out : std::string()},
                                                {"interrupted", isTrue(record, "interrupted")}};
                    payload["error"] = "";
                    VelmorBoard::apply("PostToolUse", payload, blank, clock);
                }
            } else if (*kind == "text") {
                if (const std::string* piece = str(record, "text")) pending = *piece;
            } else if (*kind == "end") {
                VelmorBoard::apply("Stop",
                                   Json{{"last_assistant_message", superseded ? std::string() : pending}},
                                   blank, clock);
            }
        }
    }
    if (lastPromptText) {
        blank.activity.remember(*lastPromptText);
    }
    Read read;
    read.activity = blank.activity;
    read.lastRun = blank.lastRun;
    read.lastChange = blank.lastChange;
    read.changedFiles = blank.changedFiles;
    if (blank.lastWork && *blank.lastWork != distantPast) read.lastWork = blank.lastWork;
    read.title = title;
    read.turnEnded = blank.status == SessionStatus::Finished;
    read.finalLine = blank.finalLine;
    return read;
}

}  // namespace velmor::VelmorTranscript
