/*
 * Builds the plugin files that make Claude Code run the guard before each tool call and, at hook
 * time, turns the hook's JSON into a GuardRequest and the verdict back into JSON. files() encodes
 * the configuration once, hashes those bytes and puts the digest into both command lines, against
 * which GuardShim::loadLocal later checks guard.json. parse() sorts the call by tool name, copies
 * known fields such as paths, command and URL to their own places, then walks the whole tool input
 * so that other strings reach the rules as args. The functions share no state; each works from its
 * arguments.
 */
#include "velmor_helper/guardhook/ClaudeCodeGuard.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "shared/agent/ToolKind.h"
#include "shared/guard/GuardAsk.h"
#include "shared/json/RecordCoding.h"
#include "shared/json/WireJson.h"
#include "shared/link/HelperWire.h"
#include "shared/link/HmacSha256.h"
#include "shared/text/UnicodeText.h"
#include "shared/text/Utf8.h"

namespace velmor {
namespace {

using nlohmann::json;

constexpr std::string_view kAskPrefix = "mcp__velmor-ask__";
constexpr std::string_view kServerPrefix = "mcp__";

// What collect() gathers from one tool input. Once cut is set it stays set, and means that texts
// holds only part of the input.
struct Walk {
    std::vector<std::string> texts;
    bool cut = false;
};

// Depth-first walk that keeps string values only; object keys, numbers, booleans and nulls are
// passed over. The tool input itself is depth 0, so with a limit of 7 a string seven levels down
// is kept and anything at level eight sets cut.
void collect(const json& value, int depth, Walk& walk) {
    if (depth > ClaudeCodeGuard::kMaxDepth) {
        walk.cut = true;
        return;
    }
    // Tested before the type of the value is known, so after 1024 texts the next value visited
    // sets cut even if it is a number. An input that ends exactly at its 1024th text is still
    // whole.
    if (walk.texts.size() >= ClaudeCodeGuard::kMaxTexts) {
        walk.cut = true;
        return;
    }
    if (value.is_string()) {
        std::string text = value.get<std::string>();
        if (text.size() > ClaudeCodeGuard::kMaxTextBytes) {
            // An overlong text is kept in part, whereas a value past the depth or count limit is
            // dropped altogether.
            walk.cut = true;
            text = text::graphemePrefix(text, static_cast<std::int64_t>(ClaudeCodeGuard::kMaxTextBytes));
        }
        walk.texts.push_back(std::move(text));
    } else if (value.is_array()) {
        for (const auto& item : value) collect(item, depth + 1, walk);
    } else if (value.is_object()) {
        // nlohmann's object keeps its keys sorted by byte, which is code-point order in UTF-8.
        for (const auto& [key, item] : value.items()) collect(item, depth + 1, walk);
    }
}

// Reads the flag loosely and leans towards true: only a missing key, false, zero or the word
// "false" in any letter case count as staying inside. So "False" gives false, while "no", null, an
// empty string or an array give true.
bool leavesSandbox(const json& input) {
    // The lookup on a const json needs the key to exist, so this test has to come first.
    if (!input.contains("dangerouslyDisableSandbox")) return false;
    const json& flag = input["dangerouslyDisableSandbox"];
    if (flag.is_boolean()) return flag.get<bool>();
    if (flag.is_number()) return flag.get<double>() != 0;
    if (flag.is_string()) {
        std::string text = flag.get<std::string>();
        // The cast matters: tolower is undefined for negative values, which bytes above 127 have
        // where char is signed.
        for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text != "false";
    }
    return true;
}

// Splits on each double underscore and takes the second piece: "mcp__git__read" gives "mcp",
// "git", "read", hence "git". With fewer than three pieces, as in "mcp__git", there is no server
// to name.
std::optional<std::string> serverOf(std::string_view tool) {
    std::vector<std::string_view> pieces;
    std::size_t at = 0;
    for (;;) {
        std::size_t cut = tool.find("__", at);
        if (cut == std::string_view::npos) {
            pieces.push_back(tool.substr(at));
            break;
        }
        pieces.push_back(tool.substr(at, cut - at));
        at = cut + 2;
    }
    if (pieces.size() < 3) return std::nullopt;
    return std::string(pieces[1]);
}

constexpr std::size_t kMaxSettingsText = 256 * 1024;

// Compares the whole last component without regard to case, so "/repo/.git/CONFIG" matches and
// "config.json" does not. The folder plays no part.
bool namedConfig(std::string_view path) {
    std::string name = lastPathComponent(path);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name == "config";
}

// The text or the replacements a file tool leaves in a git settings file. What is missing or too
// large is left out, and the guard then cannot read the settings the write makes.
void settingsWrite(const json& input, GuardRequest& request) {
    // Works from request.paths, so parse() must have filled the paths before calling this.
    if (std::none_of(request.paths.begin(), request.paths.end(), namedConfig)) return;
    auto text = [](const json& object, const char* key) -> std::optional<std::string> {
        if (!object.contains(key) || !object[key].is_string()) return std::nullopt;
        std::string value = object[key].get<std::string>();
        if (value.size() > kMaxSettingsText) return std::nullopt;
        return value;
    };
    // Whole content wins over replacements. Content above 256 KiB counts as absent, and the code
    // goes on to look for edits.
    if (auto content = text(input, "content")) {
        request.text = std::move(*content);
        return;
    }
    std::vector<std::pair<std::string, std::string>> edits;
    auto add = [&](const json& edit) {
        auto from = text(edit, "old_string");
        auto to = text(edit, "new_string");
        if (!from || !to) return false;
        edits.emplace_back(std::move(*from), std::move(*to));
        return true;
    };
    if (input.contains("edits")) {
        if (!input["edits"].is_array()) return;
        // All or nothing: if the second of three edits lacks its new_string, none is recorded,
        // because a partial list would describe a different result from the one the tool produces.
        for (const auto& edit : input["edits"])
            if (!edit.is_object() || !add(edit)) return;
    } else if (!add(input)) {
        return;
    }
    request.edits = std::move(edits);
}

std::string compact(const json& value) {
    return wire::encode(value);
}

}  // namespace

std::string ClaudeCodeGuard::sha256Hex(std::string_view bytes) {
    return HelperWire::hex(HmacSha256::sha256(bytes));
}

std::string ClaudeCodeGuard::quote(std::string_view path) {
    // A shell expands nothing between single quotes and offers no escape there, so an inner quote
    // closes the string, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
    std::string out = "'";
    for (char c : path) {
        if (c == '\'')
            out += "'\\''";
        else
            out.push_back(c);
    }
    return out + "'";
}

// The "|| exit 2" turns every failure of the program, including a missing binary or death by
// signal, into the exit code with which Claude Code blocks the call. The digest is hex when it
// comes from files(), so it goes in unquoted.
std::string ClaudeCodeGuard::hookLine(const std::string& program, const std::string& plugin,
                                      const std::optional<std::string>& sha) {
    std::string line = quote(program) + " guard --plugin " + quote(plugin);
    if (sha) line += " --local-sha " + *sha;
    return line + " || exit 2";
}

std::string ClaudeCodeGuard::startLine(const std::string& program, const std::string& plugin,
                                       const std::optional<std::string>& sha) {
    std::string line = quote(program) + " guard --event start --plugin " + quote(plugin);
    if (sha) line += " --local-sha " + *sha;
    // Unlike the line for tool calls, this one reports success whatever the program returned, so a
    // failed start event does not show up as a hook error.
    return line + "; exit 0";
}

ClaudeCodeGuard::Plugin ClaudeCodeGuard::files(const std::string& program, const std::string& plugin,
                                               const GuardLocal& local) {
    std::string config = RecordCoding::encode(local).value_or("");
    // The digest must cover exactly the bytes written as guard.json below. Encoding again or
    // adding a newline to either copy would make loadLocal() reject the file, and each tool call
    // would then be denied.
    std::string digest = sha256Hex(config);
    json hooks = {
        {"hooks",
         {{"PreToolUse", json::array({{{"matcher", "*"},
                                       {"hooks", json::array({{{"type", "command"},
                                                               {"command", hookLine(program, plugin, digest)},
                                                               {"timeout", kHookTimeout}}})}}})},
          {"SessionStart",
           json::array({{{"hooks", json::array({{{"type", "command"},
                                                 {"command", startLine(program, plugin, digest)},
                                                 {"timeout", kStartTimeout}}})}}})}}}};
    json manifest = {{"description", "Velmor's check before each action."},
                     {"name", "velmor-guard"},
                     {"version", "1.0.0"}};
    Plugin out;
    out.files = {{".claude-plugin/plugin.json", compact(manifest)},
                 {"hooks/hooks.json", compact(hooks)},
                 {"guard.json", config}};
    out.digest = digest;
    return out;
}

GuardRequest::Kind ClaudeCodeGuard::kind(std::string_view tool) {
    using K = GuardRequest::Kind;
    // Must come before the general server test, since this prefix also begins with "mcp__".
    if (tool.starts_with(kAskPrefix)) return K::AskTool;
    switch (ToolKind::fromToolName(tool).kind()) {
        case ToolKind::Case::readFile:
            return K::ReadFile;
        case ToolKind::Case::writeFile:
            return K::WriteFile;
        case ToolKind::Case::command:
            return K::Command;
        case ToolKind::Case::webFetch:
            return K::WebFetch;
        case ToolKind::Case::webSearch:
            return K::WebSearch;
        case ToolKind::Case::subAgent:
            return K::SubAgent;
        case ToolKind::Case::door:
            return K::Door;
        case ToolKind::Case::otherServer:
            return K::OtherServer;
        case ToolKind::Case::other:
            break;
    }
    // Every add-on tool is judged as one, even a name too short to carry its server.
    if (tool.starts_with(kServerPrefix)) return K::OtherServer;
    return K::Other;
}

std::optional<ClaudeCodeGuard::HookInput> ClaudeCodeGuard::parse(std::string_view input) {
    if (input.size() > kMaxInput || !isValidUtf8(input)) return std::nullopt;
    auto parsed = wire::parseObject(input);
    if (!parsed) return std::nullopt;
    const json& hook = parsed.value();
    HookInput out;
    if (hook.contains("hook_event_name") && hook["hook_event_name"].is_string())
        out.event = hook["hook_event_name"].get<std::string>();
    // Other events come back without a request. GuardShim::check denies such a result just as it
    // does unparsable input.
    if (out.event != "PreToolUse") return out;
    if (!hook.contains("tool_name") || !hook["tool_name"].is_string()) return std::nullopt;
    json toolInput =
        hook.contains("tool_input") && hook["tool_input"].is_object() ? hook["tool_input"] : json::object();

    GuardRequest request;
    request.tool = hook["tool_name"].get<std::string>();
    request.kind = kind(request.tool);
    if (request.kind == GuardRequest::Kind::OtherServer) request.server = serverOf(request.tool);
    // Texts that already have a field of their own, kept so that the walk below does not list them
    // again in args.
    std::vector<std::string> named;
    for (const char* key : {"file_path", "path", "notebook_path"}) {
        if (toolInput.contains(key) && toolInput[key].is_string()) {
            request.paths.push_back(toolInput[key].get<std::string>());
            named.push_back(toolInput[key].get<std::string>());
        }
    }
    if (request.kind == GuardRequest::Kind::ReadFile) {
        for (const char* key : {"pattern", "glob"}) {
            if (!toolInput.contains(key) || !toolInput[key].is_string()) continue;
            std::string pattern = toolInput[key].get<std::string>();
            if (!(pattern.starts_with("/") || pattern.starts_with("~") ||
                  pattern.find("..") != std::string::npos))
                continue;
            std::string prefix = pattern.substr(0, pattern.find_first_of("*?[{"));
            if (!prefix.empty()) request.paths.push_back(prefix);
        }
    }
    if (toolInput.contains("command") && toolInput["command"].is_string()) {
        request.command = toolInput["command"].get<std::string>();
        named.push_back(*request.command);
    }
    if (toolInput.contains("url") && toolInput["url"].is_string()) {
        request.urls.push_back(toolInput["url"].get<std::string>());
        named.push_back(request.urls.back());
    }
    request.leavesSandbox = leavesSandbox(toolInput);
    if (request.kind == GuardRequest::Kind::WriteFile) settingsWrite(toolInput, request);
    if (hook.contains("tool_use_id") && hook["tool_use_id"].is_string())
        request.toolUseID = hook["tool_use_id"].get<std::string>();
    request.cwd = hook.contains("cwd") && hook["cwd"].is_string() ? hook["cwd"].get<std::string>() : "/";

    Walk walk;
    collect(toolInput, 0, walk);
    // Matching is by value, so a text equal to the command is dropped under whatever key it
    // stands. A command over 65536 bytes was shortened by the walk, no longer matches, and its
    // shortened copy stays in args.
    for (auto& text : walk.texts)
        if (std::find(named.begin(), named.end(), text) == named.end())
            request.args.push_back(std::move(text));
    using K = GuardRequest::Kind;
    // A cut walk counts only for these kinds. Writing a 100000-byte file shortens the content text
    // but does not mark the request incomplete.
    request.incomplete =
        walk.cut && (request.kind == K::Command || request.kind == K::OtherServer ||
                     request.kind == K::Other || request.kind == K::Door || request.kind == K::WebFetch);
    out.request = std::move(request);
    return out;
}

// For Pass nothing is returned, so emit() prints nothing and the hook expresses no decision. An
// Ask without a question carries an empty reason.
std::optional<std::string> ClaudeCodeGuard::answer(const GuardVerdict& verdict) {
    std::string decision, reason;
    switch (verdict.kind) {
        case GuardVerdict::Case::Pass:
            return std::nullopt;
        case GuardVerdict::Case::Allow:
            decision = "allow";
            reason = "Velmor's guard: allowed.";
            break;
        case GuardVerdict::Case::Ask:
            decision = "ask";
            reason = verdict.question ? verdict.question->line() : std::string();
            break;
        case GuardVerdict::Case::Deny:
            decision = "deny";
            reason = verdict.message;
            break;
    }
    json output = {{"hookSpecificOutput",
                    {{"hookEventName", "PreToolUse"},
                     {"permissionDecision", decision},
                     {"permissionDecisionReason", reason}}}};
    std::string text = wire::encode(output);
    // Only strings can hold "/", so escaping every one keeps the JSON valid.
    std::string escaped;
    // For example, a/b leaves as a\/b, which a JSON parser reads back as a/b.
    for (char c : text) {
        if (c == '/') escaped.push_back('\\');
        escaped.push_back(c);
    }
    return escaped;
}

}  // namespace velmor
