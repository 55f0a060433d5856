#include "Velmor/sessions/VelmorTranscript.h"

#include <QDateTime>
#include <map>
#include <nlohmann/json.hpp>

#include "Velmor/board/VelmorBoard.h"

namespace velmor::VelmorTranscript {

namespace {

using Json = nlohmann::json;

std::optional<std::string> text(const Json& record, const char* key) {
    const auto it = record.find(key);
    if (it == record.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

bool isTrue(const Json& record, const char* key) {
    const auto it = record.find(key);
    return it != record.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

std::optional<BoardTime> readTime(const std::string& t) {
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
    std::optional<std::string> lastPrompt;
    std::map<std::string, std::pair<std::string, Json>> tools;

    if (records.is_array()) {
        for (const Json& record : records) {
            if (!record.is_object()) continue;
            if (const auto at = text(record, "at")) {
                if (const auto t = readTime(*at)) clock = *t;
            }
            const auto kind = text(record, "t");
            if (!kind) continue;
            if (*kind == "title") {
                title = text(record, "text");
            } else if (*kind == "last-prompt") {
                lastPrompt = text(record, "text");
            } else if (*kind == "prompt") {
                const std::string prompt = isTrue(record, "human") ? text(record, "text").value_or("") : "";
                VelmorBoard::apply("UserPromptSubmit", Json{{"prompt", prompt}}, blank, clock);
                pending.clear();
            } else if (*kind == "tool") {
                const auto id = text(record, "id");
                const auto name = text(record, "name");
                if (!id || !name || name->empty()) continue;
                const auto in = record.find("input");
                const Json input = in != record.end() && in->is_object() ? *in : Json::object();
                tools[*id] = {*name, input};
                VelmorBoard::apply("PreToolUse",
                                   Json{{"tool_name", *name}, {"tool_input", input}, {"tool_use_id", *id}},
                                   blank, clock);
            } else if (*kind == "result") {
                const auto id = text(record, "id");
                if (!id) continue;
                const auto tool = tools.find(*id);
                if (tool == tools.end()) continue;
                const std::string out = text(record, "out").value_or("");
                if (isTrue(record, "error")) {
                    VelmorBoard::apply("PostToolUseFailure",
                                       Json{{"tool_name", tool->second.first},
                                            {"tool_input", tool->second.second},
                                            {"tool_use_id", *id},
                                            {"tool_response", Json::object()},
                                            {"error", out}},
                                       blank, clock);
                } else {
                    VelmorBoard::apply(
                        "PostToolUse",
                        Json{{"tool_name", tool->second.first},
                             {"tool_input", tool->second.second},
                             {"tool_use_id", *id},
                             {"tool_response",
                              {{"stdout", out}, {"interrupted", isTrue(record, "interrupted")}}},
                             {"error", ""}},
                        blank, clock);
                }
            } else if (*kind == "text") {
                if (const auto piece = text(record, "text")) pending = *piece;
            } else if (*kind == "end") {
                VelmorBoard::apply("Stop", Json{{"last_assistant_message", pending}}, blank, clock);
            }
        }
    }
    if (lastPrompt) {
        blank.activity.remember(*lastPrompt);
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
