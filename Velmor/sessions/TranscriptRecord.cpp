/*
 * Reads one JSON value into a record, member by member, where a missing member and one of the
 * wrong type end up the same.
 */
#include "Velmor/sessions/TranscriptRecord.h"

namespace velmor {

namespace {

using Json = nlohmann::json;

std::optional<std::string_view> stringOf(const Json& record, const char* key) {
    const auto it = record.find(key);
    if (it == record.end() || !it->is_string()) return std::nullopt;
    // A view into the string held by the JSON value, not a copy, so it dangles once that value is
    // changed or destroyed.
    return it->get_ref<const std::string&>();
}

bool isTrue(const Json& record, const char* key) {
    const auto it = record.find(key);
    return it != record.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

TranscriptRecord::Kind TranscriptRecord::kindOf(std::string_view t) {
    if (t == "tool") return Kind::Tool;
    if (t == "result") return Kind::Result;
    if (t == "text") return Kind::Text;
    if (t == "end") return Kind::End;
    if (t == "prompt") return Kind::Prompt;
    if (t == "title") return Kind::Title;
    if (t == "last-prompt") return Kind::LastPrompt;
    // A text that is not listed is Other; None stays for a record whose "t" is missing or not
    // text.
    return Kind::Other;
}

TranscriptRecord TranscriptRecord::of(const Json& value) {
    TranscriptRecord r;
    if (!value.is_object()) return r;
    if (const auto t = value.find("t"); t != value.end() && t->is_string()) {
        r.kind = kindOf(t->get_ref<const std::string&>());
    }
    r.at = stringOf(value, "at");
    r.text = stringOf(value, "text");
    r.human = isTrue(value, "human");
    r.id = stringOf(value, "id");
    r.name = stringOf(value, "name");
    // Unlike the texts, the input is copied and does not depend on the JSON value afterwards.
    if (const auto in = value.find("input"); in != value.end() && in->is_object()) r.input = *in;
    r.out = stringOf(value, "out");
    r.error = isTrue(value, "error");
    r.interrupted = isTrue(value, "interrupted");
    return r;
}

}  // namespace velmor
