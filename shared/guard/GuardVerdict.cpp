/*
 * Codes a verdict as an object whose one key names the case. Pass and allow carry an empty
 * payload, while ask and deny each have a one-field table that both directions use. Reading first
 * finds the case by its key, then reads the payload that case calls for.
 */
#include "shared/guard/GuardVerdict.h"

#include <array>

#include "shared/json/RecordCoding.h"

namespace velmor {

namespace {

// The case is the one key of the object, in the order of `GuardVerdict::Case`; an ask carries its
// question and a deny its message as the payload's "_0".
constexpr std::array<std::string_view, 4> kGuardVerdictCaseNames = {"pass", "allow", "ask", "deny"};
constexpr auto kGuardVerdictAskFields = std::tuple{record::field("_0", &GuardVerdict::question)};
constexpr auto kGuardVerdictDenyFields = std::tuple{record::field("_0", &GuardVerdict::message)};

}  // namespace

nlohmann::json GuardVerdict::toJson() const {
    nlohmann::json payload = nlohmann::json::object();
    if (kind == Case::Ask) {
        GuardVerdict shown = *this;
        // An ask made without a question is written with a default one, an Exit ask with empty
        // text, so "_0" is there for the reader. The change is made on a copy, leaving this
        // verdict as it was.
        if (!shown.question) shown.question = GuardAsk{};
        payload = record::write(shown, kGuardVerdictAskFields);
    } else if (kind == Case::Deny) {
        payload = record::write(*this, kGuardVerdictDenyFields);
    }
    nlohmann::json o = nlohmann::json::object();
    o[std::string(kGuardVerdictCaseNames[static_cast<std::size_t>(kind)])] = std::move(payload);
    return o;
}

std::optional<GuardVerdict> GuardVerdict::fromJson(const nlohmann::json& value) {
    auto found = record::oneCase(value, kGuardVerdictCaseNames);
    if (!found) return std::nullopt;
    std::optional<GuardVerdict> verdict;
    switch (static_cast<Case>(found->index)) {
        case Case::Pass:
            return pass();
        case Case::Allow:
            return allow();
        case Case::Ask:
            // The extra test refuses an ask whose question is absent, so an Ask that was read has
            // one.
            verdict =
                record::read<GuardVerdict>(*found->payload, kGuardVerdictAskFields,
                                           [](const GuardVerdict& v) { return v.question.has_value(); });
            break;
        case Case::Deny:
            verdict = record::read<GuardVerdict>(*found->payload, kGuardVerdictDenyFields);
            break;
    }
    if (!verdict) return std::nullopt;
    // The payload tables do not hold the case, so without this line an ask or deny would come back
    // as Pass, the default.
    verdict->kind = static_cast<Case>(found->index);
    return verdict;
}

}  // namespace velmor
