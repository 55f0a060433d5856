#pragma once
// Why the guard wants the person asked about a call, and the card sentence for it. Every case
// carries one text (the host, the step, the path, the family or the server); `serverCall` also
// carries the tool, which the sentence leaves out.

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace velmor {

struct GuardAsk {
    enum class Case {
        Exit,              // host
        Irreversible,      // what
        CodeRunsLater,     // path
        SecretFile,        // path
        SecondName,        // path
        OutsideSandbox,    // family
        AppleEvents,       // what
        SearchOverClosed,  // path
        ServerCall,        // server, tool
    };

    Case kind = Case::Exit;
    std::string value;
    std::string tool;  // ServerCall only

    static GuardAsk exit(std::string host) { return {Case::Exit, std::move(host), {}}; }
    static GuardAsk irreversible(std::string what) { return {Case::Irreversible, std::move(what), {}}; }
    static GuardAsk codeRunsLater(std::string path) { return {Case::CodeRunsLater, std::move(path), {}}; }
    static GuardAsk secretFile(std::string path) { return {Case::SecretFile, std::move(path), {}}; }
    static GuardAsk secondName(std::string path) { return {Case::SecondName, std::move(path), {}}; }
    static GuardAsk outsideSandbox(std::string family) {
        return {Case::OutsideSandbox, std::move(family), {}};
    }
    static GuardAsk appleEvents(std::string what) { return {Case::AppleEvents, std::move(what), {}}; }
    static GuardAsk searchOverClosed(std::string path) {
        return {Case::SearchOverClosed, std::move(path), {}};
    }
    static GuardAsk serverCall(std::string server, std::string tool) {
        return {Case::ServerCall, std::move(server), std::move(tool)};
    }

    bool operator==(const GuardAsk&) const = default;

    // The card sentence, also Claude Code's reason for an ask answer.
    std::string line() const;

    nlohmann::json toJson() const;
    static std::optional<GuardAsk> fromJson(const nlohmann::json& value);
};

std::string_view guardAskName(GuardAsk::Case kind);

// The part after the last "/" once trailing slashes are dropped; "/" stays "/".
std::string lastPathComponent(std::string_view path);

}  // namespace velmor
