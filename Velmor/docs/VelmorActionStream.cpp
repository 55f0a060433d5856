/*
 * Takes a run's output line by line through add, then outcome weighs what was kept against the
 * exit status. Later lines replace earlier ones, so the last result and the last refusal count.
 * lastLine cuts a long reply down to one line.
 */
#include "Velmor/docs/VelmorActionStream.h"

#include <nlohmann/json.hpp>

#include "Velmor/runner/VelmorChatStream.h"

namespace velmor {

void VelmorActionStream::add(std::string_view line) {
    const VelmorChatLine parsed = VelmorChatStream::parse(line);
    if (const auto* runner = parsed.as<VelmorChatLine::Runner>()) {
        if (runner->key == "REFUSED") refusal = VelmorRunnerEnding::shown(runner->value);
        return;
    }
    if (line.empty() || line.front() != '{') return;
    // With exceptions off, broken JSON gives a discarded value, which the is_object test turns
    // away.
    const nlohmann::json object = nlohmann::json::parse(line, nullptr, false);
    if (!object.is_object() || object.contains("type") || !object.contains("text")) return;
    const nlohmann::json& text = object["text"];
    // A text that is not a string still counts as a result, an empty one.
    result = text.is_string() ? text.get<std::string>() : std::string();
}

std::pair<bool, std::string> VelmorActionStream::outcome(const VelmorRunnerEnding& ending) const {
    // A refusal wins even over exit status 0 with a result.
    if (refusal) return {false, "Refused: " + *refusal};
    // 128 plus the signal number: 2 for interrupt, 9 for kill, 15 for terminate.
    if (ending.status == 130 || ending.status == 137 || ending.status == 143) return {false, "Stopped."};
    if (ending.status == 0 && result) return {true, lastLine(*result)};
    return {false, ending.note().value_or(VelmorRunnerEnding::kSilentStop)};
}

std::string VelmorActionStream::lastLine(std::string_view text) {
    std::string last;
    std::size_t start = 0;
    // start equals the size after a final newline; that last piece is empty and is skipped.
    while (start <= text.size()) {
        const std::size_t nl = text.find('\n', start);
        std::string_view piece =
            text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        while (!piece.empty() && (piece.front() == ' ' || piece.front() == '\t')) piece.remove_prefix(1);
        while (!piece.empty() && (piece.back() == ' ' || piece.back() == '\t')) piece.remove_suffix(1);
        if (!piece.empty()) last = std::string(piece);
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    for (std::size_t at = last.find("**"); at != std::string::npos; at = last.find("**", at))
        last.erase(at, 2);
    return last;
}

}  // namespace velmor
