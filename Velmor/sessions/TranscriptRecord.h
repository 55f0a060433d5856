#pragma once
// One compact record of a transcript's tail, as the runner writes it, with only the members the
// replay reads: "t" its kind, "at" its time, "text", "human", "id", "name", "input", "out", "error"
// and "interrupted". A member of the wrong type counts as absent, as when reading the JSON object;
// of a member given twice the last counts. Its texts are views into what it was read from, which
// outlives it: the tail's own copy of its texts, or the JSON value given to `of`.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace velmor {

struct TranscriptRecord {
    // "t": Other for a kind the replay does not know, None when absent or not text.
    enum class Kind { None, Other, Title, LastPrompt, Prompt, Tool, Result, Text, End };

    Kind kind = Kind::None;
    std::optional<std::string_view> at;
    std::optional<std::string_view> text;
    bool human = false;  // true only when the member is the boolean true
    std::optional<std::string_view> id;
    std::optional<std::string_view> name;
    nlohmann::json input;  // the object given, else null
    std::optional<std::string_view> out;
    bool error = false;
    bool interrupted = false;

    bool operator==(const TranscriptRecord&) const = default;

    static Kind kindOf(std::string_view t);
    // The record of a JSON value, its texts in that value; a value that is not an object is a
    // record of no kind.
    static TranscriptRecord of(const nlohmann::json& value);
};

}  // namespace velmor
