/*
 * Maps card kinds to wire names and back by scanning one table, so the two directions agree.
 */
#include "shared/cards/CardKind.h"

#include <array>
#include <utility>

namespace velmor {

namespace {

// A new kind needs a row and a larger count. With only the count raised, the spare entry would be
// Exit with an empty name, and empty text would read as Exit.
constexpr std::array<std::pair<CardKind, std::string_view>, 11> kNames = {{
    {CardKind::Exit, "exit"},
    {CardKind::OutsideSandbox, "outsideSandbox"},
    {CardKind::Irreversible, "irreversible"},
    {CardKind::CodeRunsLater, "codeRunsLater"},
    {CardKind::SecretFile, "secretFile"},
    {CardKind::SecondName, "secondName"},
    {CardKind::AppleEvents, "appleEvents"},
    {CardKind::SearchOverClosed, "searchOverClosed"},
    {CardKind::ServerCall, "serverCall"},
    {CardKind::OwnQuestion, "ownQuestion"},
    {CardKind::HeldPush, "heldPush"},
}};

}  // namespace

std::string_view cardKindName(CardKind kind) {
    for (const auto& [k, name] : kNames)
        if (k == kind) return name;
    return "exit";
}

std::optional<CardKind> cardKindFromName(std::string_view name) {
    for (const auto& [k, n] : kNames)
        if (n == name) return k;
    return std::nullopt;
}

}  // namespace velmor
