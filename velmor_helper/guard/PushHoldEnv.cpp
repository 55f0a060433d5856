/*
 * Builds the git settings that divert pushes into local bare repositories. adding writes two
 * entries into a copy of the environment: the key from rewriteKey, which wraps the text of script,
 * and the permission for git's ext transport. configCount decides at which index they start.
 */
#include "velmor_helper/guard/PushHoldEnv.h"

namespace velmor::PushHoldEnv {

// The folder lands between single quotes, so usable must have accepted it first. The address
// arrives as $0, and its hash names the repository, so repeated pushes to one address share it.
std::string script(const std::string& folder) {
    // printf, not echo: dash's echo rewrites backslashes, so the stored address and the blob name
    // could differ from what git pushed.
    return "d='" + folder +
           "'; h=$(printf '%s\\n' \"$0\" | git hash-object --stdin); r=\"$d/$h.git\"; [ -d \"$r\" ] || git "
           "init -q "
           "--bare --template= \"$r\" || exit 1; printf '%s\\n' \"$0\" > \"$r/velmor-url\"; git rev-parse "
           "--path-format=absolute --git-common-dir > \"$r/velmor-from\" 2>/dev/null; exec git receive-pack "
           "\"$r\"";
}

bool usable(const std::string& folder) {
    if (folder.empty() || folder[0] != '/') return false;
    return folder.find_first_of("'\n\r\t%\\") == std::string::npos;
}

std::string rewriteKey(const std::string& folder) {
    std::string escaped;
    for (char c : script(folder)) {
        if (c == '%')
            escaped += "%%";
        else if (c == ' ')
            escaped += "% ";
        else
            escaped += c;
    }
    // The space before .pushInsteadOf belongs to the prefix: git appends the address after it,
    // making it a separate argument.
    return "url.ext::sh -c " + escaped + " .pushInsteadOf";
}

std::optional<int> configCount(const Environment& environment, int low) {
    auto it = environment.find("GIT_CONFIG_COUNT");
    if (it == environment.end()) return std::nullopt;
    const std::string& text = it->second;
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i >= text.size()) return std::nullopt;
    long value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        value = value * 10 + (text[i] - '0');
        if (value > 100000) return std::nullopt;
    }
    if (negative) value = -value;
    if (value < low || value > 1000) return std::nullopt;
    return static_cast<int>(value);
}

std::optional<Environment> adding(Environment environment, const std::string& folder) {
    if (!usable(folder)) return std::nullopt;
    // With a count of 2 the new entries take indexes 2 and 3 and the count becomes 4. No usable
    // count starts at 0.
    int n = configCount(environment, 0).value_or(0);
    environment["GIT_CONFIG_KEY_" + std::to_string(n)] = rewriteKey(folder);
    environment["GIT_CONFIG_VALUE_" + std::to_string(n)] = "";
    environment["GIT_CONFIG_KEY_" + std::to_string(n + 1)] = "protocol.ext.allow";
    environment["GIT_CONFIG_VALUE_" + std::to_string(n + 1)] = "user";
    environment["GIT_CONFIG_COUNT"] = std::to_string(n + 2);
    return environment;
}

}  // namespace velmor::PushHoldEnv
