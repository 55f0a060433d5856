#include "velmor_helper/records/RecordLine.h"

#include <nlohmann/json.hpp>

#include "shared/json/WireJson.h"

namespace velmor {
namespace {

using json = nlohmann::json;

template <typename T>
void put(json& o, const char* key, const std::optional<T>& value) {
    if (value) o[key] = *value;
}

// Absent or null gives nothing; a value of the wrong type fails the line.
bool recordText(const json& o, const char* key, std::optional<std::string>& out) {
    auto at = o.find(key);
    if (at == o.end() || at->is_null()) return true;
    if (!at->is_string()) return false;
    out = at->get<std::string>();
    return true;
}

bool number(const json& o, const char* key, std::optional<double>& out) {
    auto at = o.find(key);
    if (at == o.end() || at->is_null()) return true;
    if (!at->is_number()) return false;
    out = at->get<double>();
    return true;
}

// Fills a line from parser events. Like the tree's object, a repeated key keeps its last value;
// values nested below the top object are looked at only for their depth.
class LineReader final : public nlohmann::json_sax<json> {
public:
    enum Field {
        At,
        Day,
        Month,
        Event,
        Talk,
        Life,
        Folder,
        Kind,
        Session,
        How,
        Status,
        Note,
        Cost,
        Total,
        Replaces,
        StandIn,
        kFields,
        Other
    };
    enum class Got : unsigned char { Nothing, Text, Number, Flag, Wrong };

    bool null() override { return set(Got::Nothing); }
    bool boolean(bool value) override {
        if (m_depth == 1 && m_field == StandIn) m_standIn = value;
        return set(Got::Flag);
    }
    bool number_integer(number_integer_t value) override { return number(static_cast<double>(value)); }
    bool number_unsigned(number_unsigned_t value) override { return number(static_cast<double>(value)); }
    bool number_float(number_float_t value, const string_t&) override { return number(value); }
    bool string(string_t& value) override {
        if (m_depth == 1 && m_field < kFields) m_text[m_field] = std::move(value);
        return set(Got::Text);
    }
    bool binary(binary_t&) override { return set(Got::Wrong); }
    bool start_object(std::size_t) override { return open(true); }
    bool key(string_t& name) override {
        if (m_depth == 1) m_field = fieldOf(name);
        return true;
    }
    bool end_object() override {
        --m_depth;
        return true;
    }
    bool start_array(std::size_t) override { return open(false); }
    bool end_array() override {
        --m_depth;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

    std::optional<RecordLine> line() {
        if (!m_object) return std::nullopt;
        for (int field = At; field <= Event; ++field)
            if (m_got[field] != Got::Text) return std::nullopt;
        RecordLine out;
        out.at = std::move(m_text[At]);
        out.day = std::move(m_text[Day]);
        out.month = std::move(m_text[Month]);
        out.event = std::move(m_text[Event]);
        const std::pair<Field, std::optional<std::string>*> texts[] = {
            {Talk, &out.talk},       {Life, &out.life}, {Folder, &out.folder}, {Kind, &out.kind},
            {Session, &out.session}, {How, &out.how},   {Status, &out.status}, {Note, &out.note}};
        for (auto [field, target] : texts) {
            if (m_got[field] == Got::Text)
                *target = std::move(m_text[field]);
            else if (m_got[field] != Got::Nothing)
                return std::nullopt;
        }
        const std::pair<Field, std::optional<double>*> numbers[] = {
            {Cost, &out.costUSD}, {Total, &out.sessionTotalUSD}, {Replaces, &out.replacesUSD}};
        for (auto [field, target] : numbers) {
            if (m_got[field] == Got::Number)
                *target = m_number[field];
            else if (m_got[field] != Got::Nothing)
                return std::nullopt;
        }
        if (m_got[StandIn] == Got::Flag)
            out.standIn = m_standIn;
        else if (m_got[StandIn] != Got::Nothing)
            return std::nullopt;
        return out;
    }

private:
    static Field fieldOf(const std::string& name) {
        static const std::pair<const char*, Field> kNames[] = {{"at", At},
                                                               {"day", Day},
                                                               {"month", Month},
                                                               {"event", Event},
                                                               {"talk", Talk},
                                                               {"life", Life},
                                                               {"folder", Folder},
                                                               {"kind", Kind},
                                                               {"session", Session},
                                                               {"how", How},
                                                               {"status", Status},
                                                               {"note", Note},
                                                               {"cost_usd", Cost},
                                                               {"session_total_usd", Total},
                                                               {"replaces_usd", Replaces},
                                                               {"stand_in", StandIn}};
        for (auto [text, field] : kNames)
            if (name == text) return field;
        return Other;
    }
    bool number(double value) {
        if (m_depth == 1 && m_field < kFields) m_number[m_field] = value;
        return set(Got::Number);
    }
    bool set(Got got) {
        if (m_depth == 1 && m_field < kFields) {
            m_got[m_field] = got;
        }
        return true;
    }
    bool open(bool object) {
        if (m_depth == 0) m_object = object;
        if (m_depth == 1) set(Got::Wrong);
        return ++m_depth <= wire::kMaxJsonDepth;
    }

    std::size_t m_depth = 0;
    bool m_object = false;
    Field m_field = Other;
    Got m_got[kFields] = {};
    std::string m_text[kFields];
    double m_number[kFields] = {};
    bool m_standIn = false;
};

}  // namespace

std::optional<RecordLine> RecordLine::fromText(std::string_view text) {
    LineReader reader;
    if (!json::sax_parse(text.begin(), text.end(), &reader)) return std::nullopt;
    return reader.line();
}

json RecordLine::toJson() const {
    json o = json::object();
    o["at"] = at;
    o["day"] = day;
    o["month"] = month;
    o["event"] = event;
    put(o, "talk", talk);
    put(o, "life", life);
    put(o, "folder", folder);
    put(o, "kind", kind);
    put(o, "session", session);
    put(o, "how", how);
    put(o, "status", status);
    put(o, "cost_usd", costUSD);
    put(o, "session_total_usd", sessionTotalUSD);
    put(o, "stand_in", standIn);
    put(o, "replaces_usd", replacesUSD);
    put(o, "note", note);
    return o;
}

std::optional<RecordLine> RecordLine::fromJson(const json& o) {
    if (!o.is_object()) return std::nullopt;
    RecordLine line;
    std::optional<std::string> at, day, month, event;
    if (!recordText(o, "at", at) || !recordText(o, "day", day) || !recordText(o, "month", month) ||
        !recordText(o, "event", event))
        return std::nullopt;
    if (!at || !day || !month || !event) return std::nullopt;
    line.at = *at;
    line.day = *day;
    line.month = *month;
    line.event = *event;
    if (!recordText(o, "talk", line.talk) || !recordText(o, "life", line.life) ||
        !recordText(o, "folder", line.folder) || !recordText(o, "kind", line.kind) ||
        !recordText(o, "session", line.session) || !recordText(o, "how", line.how) ||
        !recordText(o, "status", line.status) || !recordText(o, "note", line.note) ||
        !number(o, "cost_usd", line.costUSD) || !number(o, "session_total_usd", line.sessionTotalUSD) ||
        !number(o, "replaces_usd", line.replacesUSD))
        return std::nullopt;
    if (auto standIn = o.find("stand_in"); standIn != o.end() && !standIn->is_null()) {
        if (!standIn->is_boolean()) return std::nullopt;
        line.standIn = standIn->get<bool>();
    }
    return line;
}

}  // namespace velmor
