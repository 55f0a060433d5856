#pragma once
// A standing yes to one exact command outside the sandbox: its shell words, the real working
// folder, the digests of the files that decide what it runs, and a print of the folders it may
// change. Any difference later and the person is asked again.

#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

namespace velmor {

struct CommandYes {
    std::vector<std::string> words;
    std::string folder;
    std::map<std::string, std::string> hashes;  // path -> 64 hex digits, "missing" or "odd"
    std::vector<std::string> roots;             // folder first, then the session's write roots
    std::string print;

    bool operator==(const CommandYes&) const = default;

    nlohmann::json toJson() const;
    static std::optional<CommandYes> fromJson(const nlohmann::json& value);
};

}  // namespace velmor
