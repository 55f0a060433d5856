/*
 * Words an ask for the person and codes it as JSON, both from one table with a row for each case.
 * The case value is the row's index: line() takes the sentence parts from the row, toJson() its
 * name and label, and fromJson() goes from the matched name back to the index and so to the case.
 */
#include "shared/guard/GuardAsk.h"

#include <array>

#include "shared/json/RecordCoding.h"

namespace velmor {
namespace {

struct CaseInfo {
    std::string_view name;
    std::string_view label;
    bool lastComponent;
    std::string_view start;
    std::string_view end;
};

// Rows stand in the order of GuardAsk::Case, since info() finds them by position: SecretFile has
// the value 3 and must meet "secretFile" in row 3. A new case needs its row at the same place.
// Names and labels are also JSON keys, so changing one changes the wire form, not just the
// wording.
constexpr std::array<CaseInfo, 9> kCases = {{
    {"exit", "host", false, "Velmor asks before anything goes to ", "."},
    {"irreversible", "what", false, "Velmor asks before ", ": it cannot be taken back."},
    {"codeRunsLater", "path", true, "Velmor asks before changing ", ": it makes code run later."},
    {"secretFile", "path", true, "Velmor asks before opening ", ": it looks like a secret."},
    {"secondName", "path", true, "Velmor asks before opening ", ": it has a second name."},
    {"outsideSandbox", "family", false, "Velmor asks before ", " runs outside its limits."},
    {"appleEvents", "what", false, "Velmor asks before ", " drives another app."},
    {"searchOverClosed", "path", true, "Velmor asks before searching all of ",
     ": it holds a place Velmor keeps closed."},
    {"serverCall", "server", false, "Velmor asks before each call to ", ", as the person chose."},
}};

const CaseInfo& info(GuardAsk::Case kind) {
    return kCases[static_cast<std::size_t>(kind)];
}

// Taken from kCases at compile time, so the index found by name in fromJson() is also the row
// index.
constexpr auto kGuardAskCaseNames = [] {
    std::array<std::string_view, kCases.size()> names{};
    for (std::size_t i = 0; i < kCases.size(); ++i) names[i] = kCases[i].name;
    return names;
}();

constexpr auto kGuardAskServerCallFields = std::tuple{
    record::field(kCases[static_cast<std::size_t>(GuardAsk::Case::ServerCall)].label, &GuardAsk::value),
    record::field("tool", &GuardAsk::tool)};

}  // namespace

std::string_view guardAskName(GuardAsk::Case kind) {
    return info(kind).name;
}

// "/a/b//" is cut to "/a/b" and gives "b"; "///" has nothing but slashes and gives "/"; a name
// without a slash comes back whole, and empty stays empty.
std::string lastPathComponent(std::string_view path) {
    if (path.empty()) return {};
    auto end = path.find_last_not_of('/');
    if (end == std::string_view::npos) return "/";
    auto trimmed = path.substr(0, end + 1);
    auto slash = trimmed.rfind('/');
    return std::string(slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1));
}

std::string GuardAsk::line() const {
    const auto& c = info(kind);
    // Path cases show the last component only: a SecretFile ask for "/home/a/.env" reads "Velmor
    // asks before opening .env: it looks like a secret."
    std::string inserted = c.lastComponent ? lastPathComponent(value) : value;
    std::string out;
    out.reserve(c.start.size() + inserted.size() + c.end.size());
    out.append(c.start).append(inserted).append(c.end);
    return out;
}

// The case is the one key of the object; its payload names the case's one text under the case's
// label, and the tool beside the server for a server call.
nlohmann::json GuardAsk::toJson() const {
    const auto& c = info(kind);
    nlohmann::json o = nlohmann::json::object();
    if (kind == Case::ServerCall)
        o[std::string(c.name)] = record::write(*this, kGuardAskServerCallFields);
    else
        o[std::string(c.name)] = record::write(*this, std::tuple{record::field(c.label, &GuardAsk::value)});
    return o;
}

std::optional<GuardAsk> GuardAsk::fromJson(const nlohmann::json& value) {
    auto found = record::oneCase(value, kGuardAskCaseNames);
    if (!found) return std::nullopt;
    auto kind = static_cast<Case>(found->index);
    auto ask = kind == Case::ServerCall
                   ? record::read<GuardAsk>(*found->payload, kGuardAskServerCallFields)
                   : record::read<GuardAsk>(*found->payload,
                                            std::tuple{record::field(info(kind).label, &GuardAsk::value)});
    if (!ask) return std::nullopt;
    // The field tables do not carry the case, so it has to be set from the matched key; otherwise
    // the ask would not say which case was read.
    ask->kind = kind;
    return ask;
}

}  // namespace velmor
