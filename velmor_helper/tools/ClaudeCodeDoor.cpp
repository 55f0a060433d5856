/*
 * Describes the door's tools to the client and turns each tool call into a DoorCall for the
 * function handed in. handle reads a line and McpServer::reply picks list or call; list builds the
 * schemas from tools, optional and, when hands is set, handsTool, while call carries only text
 * arguments and puts the DoorReply into a tool result. No name is checked here, so an unknown tool
 * still reaches the function. The tables are function-local statics, built once on first use and
 * then only read, and they are tied together by tool name alone.
 */
#include "velmor_helper/tools/ClaudeCodeDoor.h"

#include "velmor_helper/tools/ClaudeCodeAsk.h"
#include "velmor_helper/tools/McpServer.h"

namespace velmor {

using nlohmann::json;

// A tool's third member holds its required arguments. Optional ones live in optional() under the
// same name, so renaming a tool here means renaming it there and in reads() too; a name that no
// longer matches drops out of those tables without an error.
const std::vector<ClaudeCodeDoor::Tool>& ClaudeCodeDoor::tools() {
    static const std::vector<Tool> kTools = {
        {"search_notes",
         "Find notes. Each result has a file and line. Read a note before relying on it.",
         {"query"}},
        {"read_note", "Read one note from this life.", {"path"}},
        {"keep",
         "Propose keeping a note or decision. Velmor keeps it at once only when the person asked this turn "
         "and the "
         "words are theirs; otherwise the person sees it as a suggestion. When it replaces an older note the "
         "person "
         "contradicted, give that note's path in replaces: their newest word wins.",
         {"text"}},
        {"remind",
         "Propose a reminder. Velmor sets it only when the person asked this turn, with their words and "
         "their time; "
         "otherwise the person sees it as a suggestion. when: the time, like \"in 10 minutes\" or \"at "
         "5pm\".",
         {"text"}},
        {"forget_propose",
         "Propose forgetting chat lines that say these words. The person always decides.",
         {"text"}},
        {"read_back",
         "Record the person's read-back on reports that wait for it (needs_me lists them), when they accept "
         "or read "
         "them back this turn. Do not ask which ones when their words plainly name them. text: the person's "
         "own "
         "words for the read-back, or \"accepted\" when they only accept. reports: the report numbers, like "
         "\"0471,0472\", or \"all\".",
         {"text"}},
        {"record", "Read this life's recent Velmor activity record.", {}},
        {"needs_me",
         "Read what waits on the person now, exactly as Velmor's Needs page and greeting count it.",
         {}},
        {"today",
         "Read what happened today: the day's log, runs, reminders set and fired, reports and decisions.",
         {}},
        {"projects",
         "Read where each project stands and the open briefs, as Velmor's Projects and Files pages show "
         "them. name: "
         "one project, for its reports, decisions and what waits on the person.",
         {}},
        {"scheduled",
         "Read the scheduled list as Velmor's Scheduled page shows it: every job and reminder, whether it is "
         "on, when "
         "it runs next, how its last run went, and whether a one-time reminder is done.",
         {}},
        {"skills_list", "List Velmor skills by name and one line.", {}},
        {"use_skill", "Read one Velmor skill's steps for this turn.", {"name"}},
    };
    return kTools;
}

// Kept apart from tools() so that list can leave it out for a session without hands. The four
// reasons in the description are the same words as in handsReasons(); change both together.
const ClaudeCodeDoor::Tool& ClaudeCodeDoor::handsTool() {
    static const Tool kHands = {kHandsTool,
                                "Call this, and write nothing more, when the ask needs a command, the code, "
                                "a folder or files, or more than "
                                "one web search. Velmor goes on with the same words in a working session on "
                                "the person's computer. reason: one of "
                                "command, code, folder, research.",
                                {"reason"}};
    return kHands;
}

// These arguments show up in a tool's schema as properties but not under "required". The
// description in tools() is what tells the model when to give them.
const std::map<std::string, std::vector<std::string>>& ClaudeCodeDoor::optional() {
    static const std::map<std::string, std::vector<std::string>> kOptional = {
        {"keep", {"replaces"}}, {"remind", {"when"}}, {"read_back", {"reports"}}, {"projects", {"name"}}};
    return kOptional;
}

const std::set<std::string>& ClaudeCodeDoor::handsReasons() {
    static const std::set<std::string> kReasons = {"command", "code", "folder", "research"};
    return kReasons;
}

// Names from tools() that read the person's material. The tools that propose or record something
// are not here, and neither are the two skill tools.
const std::set<std::string>& ClaudeCodeDoor::reads() {
    static const std::set<std::string> kReads = {"search_notes", "read_note", "record",   "needs_me",
                                                 "today",        "projects",  "scheduled"};
    return kReads;
}

json ClaudeCodeDoor::list(bool hands) {
    auto entryOf = [](const Tool& tool) {
        // Starts as an object so that a tool without arguments, such as "today", lists its
        // properties as {} and not null.
        json properties = json::object();
        std::vector<std::string> names = tool.required;
        // Adds the optional names after the required ones. For "remind" the properties become text
        // and when, while "required" stays at text.
        if (auto more = optional().find(tool.name); more != optional().end())
            names.insert(names.end(), more->second.begin(), more->second.end());
        for (const auto& name : names) properties[name] = {{"type", "string"}};
        return json{{"name", tool.name},
                    {"description", tool.description},
                    {"inputSchema",
                     {{"type", "object"},
                      {"properties", properties},
                      {"required", tool.required},
                      {"additionalProperties", false}}}};
    };
    json out = json::array();
    for (const auto& tool : tools()) out.push_back(entryOf(tool));
    if (hands) out.push_back(entryOf(handsTool()));
    return out;
}

json ClaudeCodeDoor::call(const json& params, const Call& call) {
    DoorCall door;
    door.name =
        params.contains("name") && params["name"].is_string() ? params["name"].get<std::string>() : "";
    if (params.contains("arguments") && params["arguments"].is_object()) {
        // Arguments are taken all or none: one value that is not a string leaves the whole map
        // empty. {"path":"a.md","line":3} arrives as no arguments, not as the path alone, so the
        // service never judges half a call.
        bool allText = true;
        for (const auto& [key, value] : params["arguments"].items()) allText = allText && value.is_string();
        if (allText)
            for (const auto& [key, value] : params["arguments"].items())
                door.arguments[key] = value.get<std::string>();
    }
    DoorReply reply = call(door);
    // A refusal travels as an ordinary result with isError set and its text in the content, not as
    // a JSON-RPC error.
    return {{"isError", !reply.ok}, {"content", json::array({{{"type", "text"}, {"text", reply.value}}})}};
}

std::optional<std::string> ClaudeCodeDoor::handle(std::string_view line, bool hands, const Call& call) {
    auto message = McpServer::read(line);
    if (!message) return std::nullopt;
    // The class name is needed here, because the parameter call hides the method of the same name.
    return McpServer::reply(
        *message, kServer, [hands] { return list(hands); },
        [&](const json& params) { return ClaudeCodeDoor::call(params, call); });
}

json ClaudeCodeDoor::entry(const std::string& program, const std::string& plugin, const std::string& sha,
                           bool hands) {
    // These are the arguments DoorShim::run looks for. "--hands" has no value and its presence
    // alone turns the extra tool on.
    json args = {"door", "--plugin", plugin, "--local-sha", sha};
    if (hands) args.push_back("--hands");
    return {{"type", "stdio"}, {"command", program}, {"args", args}};
}

std::string ClaudeCodeDoor::mcpFile(const std::optional<std::string>& base, const std::string& program,
                                    const std::string& plugin, const std::string& sha, bool hands) {
    // Only the entry under kServer is set, so a base that already holds the ask server keeps it.
    return ClaudeCodeAsk::withServer(base, kServer, entry(program, plugin, sha, hands));
}

}  // namespace velmor
