/*
 * Turns spend-record lines into RecordLine values and back. toJson and fromJson walk one table of
 * keys over a JSON tree, while fromText streams parser events into a LineReader that looks keys up
 * in the same table. The reader remembers the last top-level key, files the value that follows
 * under it with the type it saw, and judges the result only after parsing ends, in line(). It
 * holds the state of one parse, so fromText makes a fresh one for each call.
 */
#include "velmor_helper/records/RecordLine.h"

#include <nlohmann/json.hpp>

#include "shared/json/RecordCoding.h"
#include "shared/json/WireJson.h"

namespace velmor {
namespace {

using json = nlohmann::json;

// In the order of `LineReader::Field`, which finds a key's place here.
constexpr auto kRecordLineFields = std::tuple{
    record::field("at", &RecordLine::at),
    record::field("day", &RecordLine::day),
    record::field("month", &RecordLine::month),
    record::field("event", &RecordLine::event),
    record::field("talk", &RecordLine::talk),
    record::field("life", &RecordLine::life),
    record::field("folder", &RecordLine::folder),
    record::field("kind", &RecordLine::kind),
    record::field("session", &RecordLine::session),
    record::field("how", &RecordLine::how),
    record::field("status", &RecordLine::status),
    record::field("note", &RecordLine::note),
    record::field("cost_usd", &RecordLine::costUSD),
    record::field("session_total_usd", &RecordLine::sessionTotalUSD),
    record::field("replaces_usd", &RecordLine::replacesUSD),
    record::field("stand_in", &RecordLine::standIn),
};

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
    // Nothing is the zero value, so a key that never came and a key set to null look the same, and
    // both leave an optional field empty.
    enum class Got : unsigned char { Nothing, Text, Number, Flag, Wrong };

    bool null() override { return set(Got::Nothing); }
    bool boolean(bool value) override {
        if (m_depth == 1 && m_field == StandIn) m_standIn = value;
        return set(Got::Flag);
    }
    bool number_integer(number_integer_t value) override { return number(static_cast<double>(value)); }
    bool number_unsigned(number_unsigned_t value) override { return number(static_cast<double>(value)); }
    bool number_float(number_float_t value, const string_t&) override { return number(value); }
    // A moved-in text can outlive its key's last value: "note":"a" followed by "note":null leaves
    // the "a" here, so line() must ask m_got before using it.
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

    // Moves the texts out, so call it once, after a successful parse. The four required fields
    // must be text, though it may be empty. An optional field may be absent or null, but another
    // type refuses the whole line: "cost_usd":"0.5" gives nothing, not a line without a cost.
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
    // A key's position in the table is its enum value: "month" is third, so place 2 gives Month.
    // Unknown keys give Other, which lies above kFields and so never indexes the arrays. The
    // assert compares only the counts, so a new field needs the same place in both lists.
    static Field fieldOf(const std::string& name) {
        static_assert(std::tuple_size_v<decltype(kRecordLineFields)> == kFields);
        int found = Other;
        int place = 0;
        std::apply(
            [&](const auto&... field) {
                ((found = found == Other && field.key == name ? place : found, ++place), ...);
            },
            kRecordLineFields);
        return static_cast<Field>(found);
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
    // Looks at the depth before raising it: at 0 it notes whether the top value is an object, at 1
    // it marks the current key Wrong, since no field takes an object or array. Returning false
    // past the limit ends the parse, so a line nested too deep is refused even under an unknown
    // key.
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
    return record::write(*this, kRecordLineFields);
}

std::optional<RecordLine> RecordLine::fromJson(const json& value) {
    return record::read<RecordLine>(value, kRecordLineFields);
}

}  // namespace velmor
