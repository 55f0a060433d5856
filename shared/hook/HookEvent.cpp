#include "shared/hook/HookEvent.h"

#include <array>
#include <utility>

#include "shared/hook/HookWire.h"
#include "shared/json/WireJson.h"

namespace velmor {

namespace {

using Json = nlohmann::json;

// Tool inputs are shallow; this leaves ample room while bounding the parser.
constexpr std::size_t kMaxDepth = 256;

constexpr std::array<std::pair<HookEvent::Name, std::string_view>, 10> kNames = {{
    {HookEvent::Name::SessionStart, "SessionStart"},
    {HookEvent::Name::SessionEnd, "SessionEnd"},
    {HookEvent::Name::UserPromptSubmit, "UserPromptSubmit"},
    {HookEvent::Name::PreToolUse, "PreToolUse"},
    {HookEvent::Name::PostToolUse, "PostToolUse"},
    {HookEvent::Name::PostToolUseFailure, "PostToolUseFailure"},
    {HookEvent::Name::PermissionRequest, "PermissionRequest"},
    {HookEvent::Name::Notification, "Notification"},
    {HookEvent::Name::Stop, "Stop"},
    {HookEvent::Name::StopFailure, "StopFailure"},
}};

std::string keyed(const char* key) {
    return "The key \"" + std::string(key) + "\"";
}

// Reads the members of one line, noting each one of the wrong type.
class Reader {
public:
    Reader(const Json& object, std::vector<std::string>& faults) : m_object(object), m_faults(faults) {}

    std::optional<std::string> text(const char* key) const {
        auto value = wire::optString(m_object, key);
        if (!value) {
            m_faults.push_back(value.status().message());
            return std::nullopt;
        }
        return std::move(*value);
    }

    std::optional<std::int64_t> whole(const char* key) const {
        auto value = wire::optInt(m_object, key);
        if (!value) {
            m_faults.push_back(value.status().message());
            return std::nullopt;
        }
        return *value;
    }

    const Json* any(const char* key) const {
        auto it = m_object.find(key);
        return it == m_object.end() || it->is_null() ? nullptr : &*it;
    }

    // A text, or an object's "message", else its "type".
    std::optional<std::string> words(const char* key) const {
        const Json* value = any(key);
        if (!value) return std::nullopt;
        if (value->is_string()) return value->get<std::string>();
        if (value->is_object()) {
            for (const char* inner : {"message", "type"}) {
                auto it = value->find(inner);
                if (it != value->end() && it->is_string()) return it->get<std::string>();
            }
            return std::nullopt;
        }
        m_faults.push_back(keyed(key) + " is neither text nor an object.");
        return std::nullopt;
    }

private:
    const Json& m_object;
    std::vector<std::string>& m_faults;
};

}  // namespace

std::string_view HookEvent::text(Name name) {
    for (const auto& [n, t] : kNames)
        if (n == name) return t;
    return "Other";
}

HookEvent::Name HookEvent::nameOf(std::string_view text) {
    for (const auto& [n, t] : kNames)
        if (t == text) return n;
    return Name::Other;
}

std::string HookEvent::sessionKey() const {
    return sessionId.empty() ? "unknown+" + cwd : sessionId;
}

bool HookEvent::fromRunner() const {
    return termProgram == HookWire::kRunnerTermProgram;
}

Result<HookEvent> HookEvent::parse(const Json& object) {
    if (!object.is_object()) return Status::corrupt("The hook line is not a JSON object.");
    HookEvent e;
    const Reader read(object, e.faults);

    if (auto name = read.text(HookWire::kEventName))
        e.name = nameOf(*name);
    else if (!read.any(HookWire::kEventName))
        e.faults.push_back(keyed(HookWire::kEventName) + " is missing.");
    e.sessionId = read.text(HookWire::kSessionId).value_or("");
    if (!read.any(HookWire::kSessionId)) e.faults.push_back(keyed(HookWire::kSessionId) + " is missing.");
    e.cwd = read.text(HookWire::kCwd).value_or("");
    e.transcriptPath = read.text(HookWire::kTranscriptPath);
    e.agentId = read.text(HookWire::kAgentId).value_or("");
    e.notificationType = read.text(HookWire::kNotificationType).value_or("");
    e.prompt = read.text(HookWire::kPrompt);
    e.lastAssistantMessage = read.text(HookWire::kLastAssistantMessage);
    e.message = read.text(HookWire::kMessage);
    e.tool = read.text(HookWire::kToolName).value_or("");
    if (const Json* input = read.any(HookWire::kToolInput)) {
        if (input->is_object())
            e.toolInput = *input;
        else
            e.faults.push_back(keyed(HookWire::kToolInput) + " is not an object.");
    }
    if (const Json* response = read.any(HookWire::kToolResponse)) e.toolResponse = *response;
    e.toolUseId = read.text(HookWire::kToolUseId);
    if (const Json* suggestions = read.any(HookWire::kPermissionSuggestions))
        e.permissionSuggestions = *suggestions;
    e.error = read.words(HookWire::kError);
    e.errorDetails = read.words(HookWire::kErrorDetails);
    e.errorMessage = read.words(HookWire::kErrorMessage);

    e.termProgram = read.text(HookWire::kTermProgram).value_or("");
    e.bundleId = read.text(HookWire::kBundleId).value_or("");
    e.hostPid = read.whole(HookWire::kHostPid);
    e.job = read.text(HookWire::kJob);
    e.jobName = read.text(HookWire::kJobName);
    e.tty = read.text(HookWire::kTty);
    e.title = read.text(HookWire::kTitle);
    if (auto kind = read.text(HookWire::kKind)) {
        e.askUserQuestion = *kind == HookWire::kAskUserQuestionKind;
        if (!e.askUserQuestion) e.faults.push_back(keyed(HookWire::kKind) + " holds an unknown kind.");
    }
    return e;
}

Result<HookEvent> HookEvent::parseLine(std::string_view line) {
    auto object = wire::parseObject(line, kMaxDepth);
    if (!object) return object.status();
    return parse(*object);
}

}  // namespace velmor
