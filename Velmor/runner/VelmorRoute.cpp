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
    return "claude-login";
}

std::optional<VelmorRoute> routeFromRaw(std::string_view raw) {
    for (auto route : kAllRoutes) {
        if (rawValue(route) == raw) return route;
    }
    return std::nullopt;
}

std::string routeTitle(VelmorRoute route) {
    switch (route) {
        case VelmorRoute::ClaudeLogin:
            return "Claude, on your Claude subscription";
        case VelmorRoute::AnthropicKey:
            return "An Anthropic key";
        case VelmorRoute::Openrouter:
            return "An OpenRouter key (Claude models)";
        case VelmorRoute::CodexLogin:
            return "ChatGPT, on your ChatGPT account";
        case VelmorRoute::OpenaiKey:
            return "An OpenAI key";
    }
    return {};
}

std::string routeProgram(VelmorRoute route) {
    return route == VelmorRoute::CodexLogin || route == VelmorRoute::OpenaiKey ? "codex" : "claude";
}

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
