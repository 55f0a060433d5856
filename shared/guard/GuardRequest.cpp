/*
 * Codes a tool call as JSON and back through one field table. Two members need help there: the
 * kind travels as a name, looked up by the two name functions, and each edit travels as a two-item
 * array through GuardEditPair. The name functions are also open to other callers.
 */
#include "shared/guard/GuardRequest.h"

#include <array>

#include "shared/json/RecordCoding.h"

namespace velmor {
namespace {

// In the order of GuardRequest::Kind, because both lookups turn position into kind: Door has the
// value 5 and "door" stands at index 5. A kind added in the middle of the enumeration needs its
// name at the same place here.
constexpr std::array<std::string_view, 10> kKindNames = {"readFile",  "writeFile", "command",     "webFetch",
                                                         "webSearch", "door",      "otherServer", "subAgent",
                                                         "other",     "askTool"};

// One replacement: the text and the one put in its place, as a two-item array.
struct GuardEditPair {
    bool write(nlohmann::json& out, const std::pair<std::string, std::string>& value) const {
        out = nlohmann::json::array({value.first, value.second});
        return true;
    }
    bool read(const nlohmann::json& in, std::pair<std::string, std::string>& out) const {
        // The size is tested before the items are indexed, since indexing a const array past its
        // end is undefined. ["old","new"] is taken; ["old"] and ["old",1] are refused with `out`
        // untouched.
        if (!in.is_array() || in.size() != 2 || !in[0].is_string() || !in[1].is_string()) return false;
        out = {in[0].get<std::string>(), in[1].get<std::string>()};
        return true;
    }
};

}  // namespace

// `kind` must be a declared enumerator, as it is used directly as the index.
std::string_view guardKindName(GuardRequest::Kind kind) {
    return kKindNames[static_cast<std::size_t>(kind)];
}

// The match is exact, case included: "readFile" gives ReadFile, "ReadFile" gives nothing.
std::optional<GuardRequest::Kind> guardKindFromName(std::string_view name) {
    for (std::size_t i = 0; i < kKindNames.size(); ++i)
        if (kKindNames[i] == name) return static_cast<GuardRequest::Kind>(i);
    return std::nullopt;
}

namespace {

// `edits` is written only when there are some, so every other request keeps its form.
constexpr auto kGuardRequestFields = std::tuple{
    record::field("kind", &GuardRequest::kind, record::names(guardKindName, guardKindFromName)),
    record::field("tool", &GuardRequest::tool),
    record::field("server", &GuardRequest::server),
    record::field("paths", &GuardRequest::paths),
    record::field("command", &GuardRequest::command),
    record::field("urls", &GuardRequest::urls),
    record::field("args", &GuardRequest::args),
    record::field("leavesSandbox", &GuardRequest::leavesSandbox),
    record::field("toolUseID", &GuardRequest::toolUseID),
    record::field("cwd", &GuardRequest::cwd),
    record::field("incomplete", &GuardRequest::incomplete),
    record::field("text", &GuardRequest::text),
    record::unlessEmpty("edits", &GuardRequest::edits, record::listOf(GuardEditPair{})),
};

}  // namespace

nlohmann::json GuardRequest::toJson() const {
    return record::write(*this, kGuardRequestFields);
}

std::optional<GuardRequest> GuardRequest::fromJson(const nlohmann::json& value) {
    return record::read<GuardRequest>(value, kGuardRequestFields);
}

}  // namespace velmor
