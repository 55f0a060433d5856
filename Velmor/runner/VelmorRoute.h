#pragma once
// The five AI routes the runner drives, in their fixed order. The raw value is the runner's
// "--backend" word.

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace velmor {

enum class VelmorRoute { ClaudeLogin, AnthropicKey, Openrouter, CodexLogin, OpenaiKey };

constexpr std::array<VelmorRoute, 5> kAllRoutes = {VelmorRoute::ClaudeLogin, VelmorRoute::AnthropicKey,
                                                   VelmorRoute::Openrouter, VelmorRoute::CodexLogin,
                                                   VelmorRoute::OpenaiKey};

std::string rawValue(VelmorRoute route);
// Only an exact raw value makes a route.
std::optional<VelmorRoute> routeFromRaw(std::string_view raw);
std::string routeTitle(VelmorRoute route);
// "Claude Code, on your Claude login" and the like: the program and the account it runs on.
std::string routeWords(VelmorRoute route);
// "claude" or "codex".
std::string routeProgram(VelmorRoute route);
// The keyring account of a key route: "anthropic", "openrouter" or "openai".
std::optional<std::string> routeProvider(VelmorRoute route);
inline bool routeNeedsKey(VelmorRoute route) {
    return routeProvider(route).has_value();
}

}  // namespace velmor
