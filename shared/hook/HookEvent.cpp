/*
 * Decodes one JSON object from the relay into a HookEvent and keeps going past members it cannot
 * use. parseLine turns the text into JSON and hands it to parse, which reads the top-level members
 * through a Reader and gives the tool response and the permission suggestions to readers of their
 * own. Reader, the suggestion helpers and parse append to one faults vector, owned by the event
 * being built, so its sentences stand in the order the members are read. The two tables at the top
 * tie wire names to enum values.
 */
#include "shared/hook/HookEvent.h"

#include <algorithm>
#include <array>
#include <utility>

#include "shared/hook/HookWire.h"
#include "shared/json/WireJson.h"

namespace velmor {

namespace {

using Json = nlohmann::json;

// Tool inputs are shallow; this leaves ample room while bounding the parser.
constexpr std::size_t kMaxDepth = 256;

// Searched in both directions, by text() and by nameOf(). A new Name needs a row here and a larger
// array size, or its text comes out as "Other" and its wire name is read as Other.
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

// The subject of a fault sentence; callers append the predicate, as in: The key "cwd" is missing.
std::string keyed(const char* key) {
    return "The key \"" + std::string(key) + "\"";
}

using Suggestion = PermissionSuggestion;

// A type that has no row here leaves the suggestion at Kind::Other, which keeps its JSON text
// instead of its members.
constexpr std::array<std::pair<Suggestion::Kind, std::string_view>, 6> kSuggestionKinds = {{
    {Suggestion::Kind::AddRules, "addRules"},
    {Suggestion::Kind::ReplaceRules, "replaceRules"},
    {Suggestion::Kind::RemoveRules, "removeRules"},
    {Suggestion::Kind::SetMode, "setMode"},
    {Suggestion::Kind::AddDirectories, "addDirectories"},
    {Suggestion::Kind::RemoveDirectories, "removeDirectories"},
}};

// The members of Claude Code's suggestions and tool responses that Velmor reads.
constexpr const char* kType = "type";
constexpr const char* kDestination = "destination";
constexpr const char* kBehavior = "behavior";
constexpr const char* kRules = "rules";
constexpr const char* kRuleTool = "toolName";
constexpr const char* kRuleContent = "ruleContent";
constexpr const char* kMode = "mode";
constexpr const char* kDirectories = "directories";
// The order here is the order in which the parts are joined in ToolResponse::text.
constexpr std::array<const char*, 3> kOutputs = {"stdout", "stderr", "output"};
constexpr const char* kInterrupted = "interrupted";
// Tried in this order, and the first one holding a whole number decides; the later ones are then
// not looked at.
constexpr std::array<const char*, 4> kExitCodes = {"exit_code", "exitCode", "returncode", "code"};

// Treats an explicit null like a missing key. The pointer leads into `object`, so it is good only
// while that object lives unchanged.
const Json* present(const Json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

// A member inside a suggestion; one of the wrong type is noted with `of`, the thing it is in.
std::optional<std::string> innerText(const Json& object, const char* key, const char* of,
                                     std::vector<std::string>& faults) {
    // A missing or null member is ordinary here and adds no fault; only a wrong type does.
    const Json* value = present(object, key);
    if (!value) return std::nullopt;
    auto text = wire::asString(*value, "The \"" + std::string(key) + "\" of " + of);
    if (!text) {
        faults.push_back(text.status().message());
        return std::nullopt;
    }
    return std::move(*text);
}

bool isObject(const Json& value) {
    return value.is_object();
}
bool isText(const Json& value) {
    return value.is_string();
}

// A list member whose items all pass `is`; any other reads as an empty list.
const Json* innerList(const Json& object, const char* key, bool (*is)(const Json&), const char* items,
                      std::vector<std::string>& faults) {
    // The result points into `object` and is not a copy. One unfit item rejects the whole list
    // with a single fault, so a partly read list never reaches the caller; an empty array passes.
    const Json* value = present(object, key);
    if (!value) return nullptr;
    if (!value->is_array() || !std::all_of(value->begin(), value->end(), is)) {
        faults.push_back("The \"" + std::string(key) + "\" of a permission suggestion is not a list of " +
                         items + ".");
        return nullptr;
    }
    return value;
}

// The type is settled first because it decides which other members are read at all. Members that
// belong to another kind are neither read nor faulted: a "mode" beside "addRules" is ignored.
Suggestion readSuggestion(const Json& object, std::vector<std::string>& faults) {
    constexpr const char* of = "a permission suggestion";
    Suggestion out;
    if (auto type = innerText(object, kType, of, faults)) {
        for (const auto& [kind, text] : kSuggestionKinds)
            if (text == *type) out.kind = kind;
    }
    // Reached when the type is missing, is not text or has no row in the table. Only asJson is
    // filled then, and the destination stays absent even if the object has one.
    if (out.kind == Suggestion::Kind::Other) {
        out.asJson = wire::encode(object);
        return out;
    }
    out.destination = innerText(object, kDestination, of, faults);
    switch (out.kind) {
        case Suggestion::Kind::AddRules:
        case Suggestion::Kind::ReplaceRules:
        case Suggestion::Kind::RemoveRules:
            out.behavior = innerText(object, kBehavior, of, faults);
            if (const Json* rules = innerList(object, kRules, isObject, "objects", faults)) {
                // A rule is added even when its tool or content is absent, so the list keeps the
                // length and order it had on the wire. The braces evaluate left to right, which
                // puts a fault about the tool before one about the content.
                for (const Json& rule : *rules)
                    out.rules.push_back({innerText(rule, kRuleTool, "a suggested rule", faults),
                                         innerText(rule, kRuleContent, "a suggested rule", faults)});
            }
            break;
        case Suggestion::Kind::SetMode:
            out.mode = innerText(object, kMode, of, faults);
            break;
        case Suggestion::Kind::AddDirectories:
        case Suggestion::Kind::RemoveDirectories:
            if (const Json* folders = innerList(object, kDirectories, isText, "texts", faults)) {
                for (const Json& folder : *folders) out.directories.push_back(folder.get<std::string>());
            }
            break;
        case Suggestion::Kind::Other:
            break;
    }
    return out;
}

// Any value that is neither text nor an object, such as a number or an array, gives empty text
// with ok still true. For {"stdout":"a","stderr":"","output":"b","code":2} the text is "a", a
// newline and "b", and ok is false.
ToolResponse readResponse(const Json& response) {
    ToolResponse out;
    if (response.is_string()) {
        out.text = response.get<std::string>();
        return out;
    }
    if (!response.is_object()) return out;
    for (const char* key : kOutputs) {
        const Json* part = present(response, key);
        // Empty parts are skipped before the separator is added, so no blank line stands for a
        // silent stream.
        if (!part || !part->is_string() || part->get_ref<const std::string&>().empty()) continue;
        if (!out.text.empty()) out.text += '\n';
        out.text += part->get_ref<const std::string&>();
    }
    // Checked before the exit codes, so an interrupted tool counts as failed even when it also
    // reports 0.
    if (const Json* stopped = present(response, kInterrupted);
        stopped && stopped->is_boolean() && stopped->get<bool>()) {
        out.ok = false;
        return out;
    }
    for (const char* key : kExitCodes) {
        const Json* code = present(response, key);
        // A code of another type does not end the search: with "exit_code" as the text "1" and
        // "code" as 0, the 0 decides and ok stays true.
        if (code && code->is_number_integer()) {
            out.ok = code->get<std::int64_t>() == 0;
            break;
        }
    }
    return out;
}

// Reads the members of one line, noting each one of the wrong type.
class Reader {
public:
    // Both arguments are kept by reference, so the JSON object and the vector must outlive the
    // reader.
    Reader(const Json& object, std::vector<std::string>& faults) : m_object(object), m_faults(faults) {}

    // Two layers are unwrapped: a failed result is a wrong type and becomes a fault, while a good
    // result may still hold an empty optional for an absent member. The caller sees both as
    // absent.
    std::optional<std::string> text(const char* key) const {
        auto value = wire::optString(m_object, key);
        if (!value) {
            m_faults.push_back(value.status().message());
            return std::nullopt;
        }
        return std::move(*value);
    }

    // Follows the same rule as text(), for whole numbers.
    std::optional<std::int64_t> whole(const char* key) const {
        auto value = wire::optInt(m_object, key);
        if (!value) {
            m_faults.push_back(value.status().message());
            return std::nullopt;
        }
        return *value;
    }

    const Json* any(const char* key) const { return present(m_object, key); }

    // A text, or an object's "message", else its "type".
    std::optional<std::string> words(const char* key) const {
        // For {"message":5,"type":"timeout"} the message is passed over and the result is
        // "timeout". An object with neither as text gives nothing and adds no fault.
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

// The match is exact and case-sensitive; an unlisted name is not a fault, just Other.
HookEvent::Name HookEvent::nameOf(std::string_view text) {
    for (const auto& [n, t] : kNames)
        if (t == text) return n;
    return Name::Other;
}

// Events without an id share one key per folder: with cwd "/srv/app" it is "unknown+/srv/app".
std::string HookEvent::sessionKey() const {
    return sessionId.empty() ? "unknown+" + cwd : sessionId;
}

bool HookEvent::fromRunner() const {
    return termProgram == HookWire::kRunnerTermProgram;
}

Result<HookEvent> HookEvent::parse(const Json& object) {
    if (!object.is_object()) return Status::corrupt("The hook line is not a JSON object.");
    HookEvent e;
    // Bound to e.faults, so it has to come after `e`; the direct pushes below go into the same
    // vector.
    const Reader read(object, e.faults);

    // text() has already noted a name of the wrong type, so "is missing" is added only when the
    // key is absent or null. That keeps it to one sentence per problem; the session id below
    // follows the same pattern.
    if (auto name = read.text(HookWire::kEventName))
        e.name = nameOf(*name);
    else if (!read.any(HookWire::kEventName))
        e.faults.push_back(keyed(HookWire::kEventName) + " is missing.");
    e.sessionId = read.text(HookWire::kSessionId).value_or("");
    if (!read.any(HookWire::kSessionId)) e.faults.push_back(keyed(HookWire::kSessionId) + " is missing.");
    e.cwd = read.text(HookWire::kCwd).value_or("");
    e.transcriptPath = read.text(HookWire::kTranscriptPath);
    e.permissionMode = read.text(HookWire::kPermissionMode);
    e.agentId = read.text(HookWire::kAgentId).value_or("");
    e.notificationType = read.text(HookWire::kNotificationType).value_or("");
    e.prompt = read.text(HookWire::kPrompt);
    e.lastAssistantMessage = read.text(HookWire::kLastAssistantMessage);
    e.message = read.text(HookWire::kMessage);
    e.tool = read.text(HookWire::kToolName).value_or("");
    if (const Json* input = read.any(HookWire::kToolInput)) {
        // Otherwise toolInput keeps its default empty object, so readers can look up members
        // without checking its type.
        if (input->is_object())
            e.toolInput = *input;
        else
            e.faults.push_back(keyed(HookWire::kToolInput) + " is not an object.");
    }
    if (const Json* response = read.any(HookWire::kToolResponse)) e.toolResponse = readResponse(*response);
    e.toolUseId = read.text(HookWire::kToolUseId);
    if (const Json* suggestions = read.any(HookWire::kPermissionSuggestions)) {
        // One item that is not an object drops the whole list. Past this check each item yields an
        // entry, even if some of its members are faulty.
        if (suggestions->is_array() && std::all_of(suggestions->begin(), suggestions->end(), isObject)) {
            for (const Json& suggestion : *suggestions)
                e.permissionSuggestions.push_back(readSuggestion(suggestion, e.faults));
        } else {
            e.faults.push_back(keyed(HookWire::kPermissionSuggestions) + " is not a list of objects.");
        }
    }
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
    // A missing kind is normal and leaves the flag false; only a text other than the known kind is
    // a fault.
    if (auto kind = read.text(HookWire::kKind)) {
        e.askUserQuestion = *kind == HookWire::kAskUserQuestionKind;
        if (!e.askUserQuestion) e.faults.push_back(keyed(HookWire::kKind) + " holds an unknown kind.");
    }
    return e;
}

// Text that does not parse within the depth limit fails here with the parser's own status, before
// any event exists.
Result<HookEvent> HookEvent::parseLine(std::string_view line) {
    auto object = wire::parseObject(line, kMaxDepth);
    if (!object) return object.status();
    return parse(*object);
}

}  // namespace velmor
