#pragma once
// The person's answer to an approval card. On the wire: "once", "project", "no".

#include <optional>
#include <string_view>

namespace velmor {

enum class CardChoice { Once, Project, No };

std::string_view cardChoiceName(CardChoice choice);
std::optional<CardChoice> cardChoiceFromName(std::string_view name);

}  // namespace velmor
