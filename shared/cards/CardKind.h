#pragma once
// What an approval card asks about. On the wire each case is its own name as text.

#include <optional>
#include <string>
#include <string_view>

namespace velmor {

enum class CardKind {
    Exit,
    OutsideSandbox,
    Irreversible,
    CodeRunsLater,
    SecretFile,
    SecondName,
    AppleEvents,
    SearchOverClosed,
    ServerCall,
    OwnQuestion,
    HeldPush,
};

std::string_view cardKindName(CardKind kind);
std::optional<CardKind> cardKindFromName(std::string_view name);

}  // namespace velmor
