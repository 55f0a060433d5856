/*
 * Maps a route to its words: the raw string for the command line, the display texts, the program
 * and the keyring account. The functions hold no state and switch or compare on the enum.
 * routeFromRaw inverts rawValue by searching kAllRoutes, so a route has to stand in that array to
 * be read back.
 */
#include "Velmor/runner/VelmorRoute.h"

namespace velmor {

std::string rawValue(VelmorRoute route) {
    switch (route) {
        case VelmorRoute::ClaudeLogin:
            return "claude-login";
        case VelmorRoute::AnthropicKey:
            return "anthropic-key";
        case VelmorRoute::Openrouter:
            return "openrouter";
        case VelmorRoute::CodexLogin:
            return "codex-login";
        case VelmorRoute::OpenaiKey:
            return "openai-key";
    }
    // Reached only by a value outside the enum, as the named routes have returned above.
    return "claude-login";
}

// Compares whole strings with case, so "Codex-Login" gives nullopt.
std::optional<VelmorRoute> routeFromRaw(std::string_view raw) {
    for (auto route : kAllRoutes) {
        if (rawValue(route) == raw) return route;
    }
    return std::nullopt;
}

namespace {

// A route's names in one place: its title where a route is chosen, and the words for what runs on it.
struct RouteNames {
    const char* title;
    const char* words;
};

RouteNames namesOf(VelmorRoute route) {
    switch (route) {
        case VelmorRoute::ClaudeLogin:
            return {"Claude, on your Claude subscription", "Claude Code, on your Claude login"};
        case VelmorRoute::AnthropicKey:
            return {"An Anthropic key", "Claude Code, on your Anthropic key"};
        case VelmorRoute::Openrouter:
            return {"An OpenRouter key (Claude models)", "Claude Code, on your OpenRouter key"};
        case VelmorRoute::CodexLogin:
            return {"ChatGPT, on your ChatGPT account", "Codex, on your ChatGPT login"};
        // Breaks out to the return below, which so serves both this route and a value outside the
        // enum.
        case VelmorRoute::OpenaiKey:
            break;
    }
    return {"An OpenAI key", "Codex, on your OpenAI key"};
}

}  // namespace

std::string routeTitle(VelmorRoute route) {
    return namesOf(route).title;
}

std::string routeWords(VelmorRoute route) {
    return namesOf(route).words;
}

std::string routeProgram(VelmorRoute route) {
    return route == VelmorRoute::CodexLogin || route == VelmorRoute::OpenaiKey ? "codex" : "claude";
}

// The two login routes fall to the default, and that nullopt is what makes routeNeedsKey false for
// them.
std::optional<std::string> routeProvider(VelmorRoute route) {
    switch (route) {
        case VelmorRoute::AnthropicKey:
            return "anthropic";
        case VelmorRoute::Openrouter:
            return "openrouter";
        case VelmorRoute::OpenaiKey:
            return "openai";
        default:
            return std::nullopt;
    }
}

}  // namespace velmor
