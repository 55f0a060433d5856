/*
 * Works out which permission mode a new session starts in from up to three parsed settings
 * documents, and makes or undoes the one edit that turns that mode to asking. The lookups share a
 * helper that treats a missing or misshapen `permissions` object as no answer, so reading does not
 * fail. The edit hands back what it replaced, and the undo needs exactly those two values later,
 * so a caller has to keep them. Documents passed in are left as they were; changes are made on
 * copies.
 */
#include "Velmor/hookinstall/ClaudeStartMode.h"

namespace velmor {
namespace {

// The pointer leads into `document` and is good only while that document lives unchanged.
const OrderedJSON* permissionsOf(const OrderedJSON& document) {
    if (!document.isObject()) return nullptr;
    const OrderedJSON* permissions = document.pairs().get("permissions");
    return permissions && permissions->isObject() ? permissions : nullptr;
}

std::optional<std::string> stringAt(const OrderedJSON& document, std::string_view key) {
    const OrderedJSON* permissions = permissionsOf(document);
    if (!permissions) return std::nullopt;
    const OrderedJSON* value = permissions->pairs().get(key);
    if (!value || !value->isQuoted()) return std::nullopt;
    return value->string();
}

}  // namespace

std::optional<std::string> ClaudeStartMode::modeIn(const OrderedJSON& document) {
    return stringAt(document, "defaultMode");
}

// Only the string "disable" counts; a JSON true or another word leaves auto mode on.
bool ClaudeStartMode::autoTurnedOff(const OrderedJSON& document) {
    return stringAt(document, "disableAutoMode") == std::optional<std::string>("disable");
}

ClaudeStartMode::Reading ClaudeStartMode::read(const Files& files) {
    Reading reading{kClaudeDefault, Source::ClaudeDefault, {}};
    // Strongest first, matching Source; the members are references into `files`, so nothing is
    // copied.
    const struct {
        const std::optional<OrderedJSON>& document;
        Source source;
        const std::string& path;
    } ranked[] = {{files.local, Source::Local, files.localPath},
                  {files.project, Source::Project, files.projectPath},
                  {files.user, Source::User, files.userPath}};
    // The first file with a mode wins, but every file is still asked about auto mode. With "auto"
    // in the local file and "disable" in the user file, the reading is "default" with the local
    // file as its source.
    bool found = false, turnedOff = false;
    for (const auto& file : ranked) {
        if (!file.document) continue;
        turnedOff = turnedOff || autoTurnedOff(*file.document);
        if (found) continue;
        if (auto mode = modeIn(*file.document)) {
            reading = {*mode, file.source, file.path};
            found = true;
        }
    }
    // With auto mode turned off Claude Code falls back to asking.
    if (turnedOff && reading.mode == kAuto) reading.mode = kAsk;
    return reading;
}

std::string ClaudeStartMode::cardNote(std::string_view mode) {
    if (mode == "bypassPermissions")
        return "Claude Code here starts with its permission checks bypassed: it runs every tool without "
               "asking, so no permission cards come to Velmor.";
    if (mode == "dontAsk")
        return "Claude Code here starts in don't-ask mode: it turns down whatever is not allowed already, "
               "without asking, so no permission cards come to Velmor.";
    if (mode == "acceptEdits")
        return "Claude Code here starts accepting edits: file edits go ahead without asking, and only other "
               "tools, such as commands, bring a permission card to Velmor.";
    return {};
}

// `before` is kept as source text, not decoded, so that restoring() can put back a value of any
// JSON type. The permissions object is copied before it is edited because `permissions` points
// into the very document that set() then changes.
std::optional<ClaudeStartMode::Asking> ClaudeStartMode::asking(const OrderedJSON& document) {
    Asking out;
    out.document = document.isObject() ? document : OrderedJSON::object();
    auto& top = out.document.pairs();
    const OrderedJSON* permissions = top.get("permissions");
    if (permissions && !permissions->isObject()) return std::nullopt;
    OrderedJSON changed = permissions ? *permissions : OrderedJSON::object();
    out.madePermissions = permissions == nullptr;
    if (const OrderedJSON* mode = changed.pairs().get("defaultMode")) out.before = mode->sourceText();
    changed.pairs().set("defaultMode", OrderedJSON::quote(kAsk));
    top.set("permissions", std::move(changed));
    return out;
}

OrderedJSON ClaudeStartMode::restoring(const OrderedJSON& document, const std::optional<std::string>& before,
                                       bool madePermissions) {
    // Passing this test also proves that permissions exists and is an object, which the
    // dereference below relies on.
    if (modeIn(document) != std::optional<std::string>(kAsk)) return document;
    OrderedJSON out = document;
    auto& top = out.pairs();
    OrderedJSON permissions = *top.get("permissions");
    auto& pairs = permissions.pairs();
    if (before) {
        auto parsed = OrderedJSON::parse(*before);
        if (!parsed) return document;
        pairs.set("defaultMode", std::move(*parsed));
    } else {
        pairs.remove("defaultMode");
    }
    // An object that asking() created goes again only if nothing else was put in it since.
    if (pairs.items.empty() && madePermissions)
        top.remove("permissions");
    else
        top.set("permissions", std::move(permissions));
    return out;
}

}  // namespace velmor
