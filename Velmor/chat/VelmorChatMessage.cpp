/*
 * Builds chat messages and converts them to and from JSON. One field table drives both toJson()
 * and fromJson(), with ids, roles and states passing through small converters that, on reading,
 * refuse what they don't know. Messages that carry plain tool lines but no recorded steps get
 * their steps worked out on demand by trail(), which leaves the message itself unchanged.
 */
#include "Velmor/chat/VelmorChatMessage.h"

#include <QUuid>
#include <nlohmann/json.hpp>

#include "shared/json/RecordCoding.h"
#include "shared/text/UnicodeText.h"
#include "shared/time/WireDate.h"

namespace velmor {
namespace {

// Spaces, tabs and the other Unicode space separators; line breaks are not horizontal.
bool horizontalSpace(UChar32 c) {
    // Unicode counts the tab as a control character, not a space separator, hence its own test.
    return c == U'\t' || u_charType(c) == U_SPACE_SEPARATOR;
}

std::string trimHorizontal(const std::string& s) {
    const icu::UnicodeString u = text::fromUtf8(s);
    // Both ends move by whole code points, so a surrogate pair is not split. Text of blanks alone
    // ends with b equal to e and gives an empty string.
    int32_t b = 0, e = u.length();
    while (b < e && horizontalSpace(u.char32At(b))) b = u.moveIndex32(b, 1);
    while (e > b && horizontalSpace(u.char32At(u.moveIndex32(e, -1)))) e = u.moveIndex32(e, -1);
    return text::toUtf8(u.tempSubStringBetween(b, e));
}

}  // namespace

std::optional<std::string> upperUuid(const std::string& text) {
    const QUuid uuid(QString::fromStdString(text));
    // QUuid also accepts the braced form, which has 38 characters; the length test leaves only the
    // plain one. Text that doesn't parse becomes the null id and is refused with it.
    if (text.size() != 36 || uuid.isNull()) return std::nullopt;
    return uuid.toString(QUuid::WithoutBraces).toUpper().toStdString();
}

bool UpperUuidCoder::write(nlohmann::json& out, const std::string& id) const {
    out = id;
    return true;
}

bool UpperUuidCoder::read(const nlohmann::json& in, std::string& out) const {
    if (!in.is_string()) return false;
    auto id = upperUuid(in.get_ref<const std::string&>());
    if (!id) return false;
    out = std::move(*id);
    return true;
}

std::vector<VelmorChatStep> VelmorChatMessage::trail() const {
    // Recorded steps win even when their list is empty; only their absence leads to the tool
    // lines.
    if (steps) return *steps;
    std::vector<VelmorChatStep> out;
    out.reserve(tools.size());
    std::size_t i = 0;
    for (const auto& line : tools) {
        const auto space = line.find(' ');
        const std::string name = space == std::string::npos ? line : line.substr(0, space);
        const std::string rest = trimHorizontal(line.substr(name.size()));
        VelmorChatStep s;
        s.id = "old-" + std::to_string(i++);
        s.tool = name;
        s.kind = toolKindOf(name);
        // "Read /a/b.txt" splits into the tool "Read" and the rest "/a/b.txt", and shows as "Read
        // /a/b.txt"; "Bash ls" shows just "ls", and a tool name alone shows as itself.
        s.text = rest.empty() ? name : name == "Read" ? "Read " + rest : rest;
        s.detail = line;
        if (name == "Skill") s.skill = rest;
        // A tool line carries no time of its own, so both ends take the message's date and the
        // step has no length.
        s.started = date;
        s.ended = date;
        out.push_back(std::move(s));
    }
    return out;
}

VelmorChatMessage VelmorChatMessage::make(Role role, std::string text, std::vector<std::string> images,
                                          State state, std::chrono::system_clock::time_point now) {
    VelmorChatMessage m;
    // This is the form upperUuid() returns, so the id stays the same when the message is written
    // and read back.
    m.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
    m.role = role;
    m.text = std::move(text);
    m.images = std::move(images);
    m.date = now;
    m.state = state;
    return m;
}

const char* VelmorChatMessage::roleText(Role role) {
    return role == Role::User ? "user" : "velmor";
}

std::optional<VelmorChatMessage::Role> VelmorChatMessage::roleFromText(std::string_view text) {
    if (text == "user") return Role::User;
    if (text == "velmor") return Role::Velmor;
    return std::nullopt;
}

const char* VelmorChatMessage::stateText(State state) {
    switch (state) {
        case State::Streaming:
            return "streaming";
        case State::Done:
            return "done";
        case State::Stopped:
            return "stopped";
        case State::Failed:
            break;
    }
    return "failed";
}

std::optional<VelmorChatMessage::State> VelmorChatMessage::stateFromText(std::string_view text) {
    // Comparing against stateText() keeps the spellings in one place; a new state has to join this
    // list or it can't be read back.
    for (auto s : {State::Streaming, State::Done, State::Stopped, State::Failed})
        if (text == stateText(s)) return s;
    return std::nullopt;
}

namespace {

constexpr auto kMessageFields =
    std::tuple{record::field("id", &VelmorChatMessage::id, UpperUuidCoder{}),
               record::field("role", &VelmorChatMessage::role,
                             record::names(VelmorChatMessage::roleText, VelmorChatMessage::roleFromText)),
               record::field("text", &VelmorChatMessage::text),
               record::field("images", &VelmorChatMessage::images),
               record::field("date", &VelmorChatMessage::date, StoredDateCoder{}),
               record::field("state", &VelmorChatMessage::state,
                             record::names(VelmorChatMessage::stateText, VelmorChatMessage::stateFromText)),
               record::field("durationMs", &VelmorChatMessage::durationMs),
               record::field("tools", &VelmorChatMessage::tools),
               record::field("note", &VelmorChatMessage::note),
               record::field("steps", &VelmorChatMessage::steps),
               record::field("thinking", &VelmorChatMessage::thinking)};

}  // namespace

nlohmann::ordered_json VelmorChatMessage::toJson() const {
    return record::writeOrdered(*this, kMessageFields);
}

std::optional<VelmorChatMessage> VelmorChatMessage::fromJson(const nlohmann::json& o) {
    return record::read<VelmorChatMessage>(o, kMessageFields);
}

}  // namespace velmor
