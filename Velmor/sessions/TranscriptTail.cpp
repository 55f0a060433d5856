#include "Velmor/sessions/TranscriptTail.h"

#include <QByteArray>
#include <nlohmann/json.hpp>

#include "shared/json/FlatJson.h"
#include "shared/json/WireJson.h"

namespace velmor {

namespace {

using Json = nlohmann::json;
using Kind = TranscriptRecord::Kind;
using Value = FlatJson::Value;

// Why a text the flat parser refused is no tail: follows the tree parser's events only as far as
// its nesting and its root's kind.
class Diagnosis {
public:
    bool null() { return scalar(); }
    bool boolean(bool) { return scalar(); }
    bool number_integer(Json::number_integer_t) { return scalar(); }
    bool number_unsigned(Json::number_unsigned_t) { return scalar(); }
    bool number_float(Json::number_float_t, const std::string&) { return scalar(); }
    bool binary(Json::binary_t&) { return scalar(); }
    bool string(std::string&) { return scalar(); }
    bool start_object(std::size_t) { return open(true); }
    bool start_array(std::size_t) { return open(false); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool key(std::string&) { return true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

    bool tooDeep = false;
    bool notObject = false;

private:
    bool scalar() {
        if (m_depth == 0) notObject = true;
        return m_depth != 0;
    }
    bool open(bool object) {
        if (++m_depth > wire::kMaxJsonDepth) {
            tooDeep = true;
            return false;
        }
        if (m_depth == 1 && !object) notObject = true;
        return !notObject;
    }
    bool close() {
        --m_depth;
        return true;
    }
    std::size_t m_depth = 0;
};

Status whyNot(std::string_view json) {
    Diagnosis diagnosis;
    Json::sax_parse(json.begin(), json.end(), &diagnosis);
    if (diagnosis.tooDeep) return Status::corrupt(wire::kTooDeep);
    if (diagnosis.notObject) return Status::corrupt(wire::kNotAnObject);
    return Status::corrupt(wire::kNotJson);
}

// A tool's input as the board reads it: a JSON value (the last of equal keys counts).
Json toJson(const Value& value) {
    switch (value.kind()) {
        case FlatJson::Kind::Null:
            return Json();
        case FlatJson::Kind::Boolean:
            return Json(value.node().truth);
        case FlatJson::Kind::Integer:
            return Json(value.node().integer);
        case FlatJson::Kind::Unsigned:
            return Json(value.node().whole);
        case FlatJson::Kind::Float:
            return Json(value.node().number);
        case FlatJson::Kind::String:
            return Json(std::string(value.text()));
        case FlatJson::Kind::Array: {
            Json out = Json::array();
            for (Value item = value.first(), end = value.end(); item.before(end); item = item.next())
                out.push_back(toJson(item));
            return out;
        }
        case FlatJson::Kind::Object: {
            Json out = Json::object();
            for (Value item = value.first(), end = value.end(); item.before(end); item = item.next())
                out[std::string(item.key())] = toJson(item);
            return out;
        }
    }
    return Json();
}

std::optional<std::string> text(const Value& value) {
    if (!value.isString()) return std::nullopt;
    return std::string(value.text());
}

bool truth(const Value& value) {
    return value.isBoolean() && value.node().truth;
}

// One record's known members in one pass: a later member replaces an earlier one, and one of
// the wrong type leaves the field absent.
TranscriptRecord record(const Value& object) {
    TranscriptRecord r;
    for (Value m = object.first(), end = object.end(); m.before(end); m = m.next()) {
        const std::string_view key = m.key();
        if (key == "t")
            r.kind = m.isString() ? TranscriptRecord::kindOf(m.text()) : Kind::None;
        else if (key == "at")
            r.at = text(m);
        else if (key == "text")
            r.text = text(m);
        else if (key == "human")
            r.human = truth(m);
        else if (key == "id")
            r.id = text(m);
        else if (key == "name")
            r.name = text(m);
        else if (key == "input")
            r.input = m.isObject() ? toJson(m) : Json();
        else if (key == "out")
            r.out = text(m);
        else if (key == "error")
            r.error = truth(m);
        else if (key == "interrupted")
            r.interrupted = truth(m);
    }
    return r;
}

}  // namespace

Result<TranscriptTail> TranscriptTail::decode(std::string_view line) {
    if (line.substr(0, kPrefix.size()) == kPrefix) {
        line.remove_prefix(kPrefix.size());
    }
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.size() > kMaxLineBytes) {
        return Status::invalid("The transcript tail is too large.");
    }
    const auto decoded = QByteArray::fromBase64Encoding(
        QByteArray::fromRawData(line.data(), static_cast<qsizetype>(line.size())),
        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) {
        return Status::corrupt("The transcript tail is not base64.");
    }
    return fromJson(
        std::string_view(decoded.decoded.constData(), static_cast<std::size_t>(decoded.decoded.size())));
}

Result<TranscriptTail> TranscriptTail::fromJson(std::string_view json) {
    // The flat parser reads the whole object fast; only the records' known members are copied out.
    const auto tree = FlatJson::parse(json);
    if (!tree) return whyNot(json);
    const Value root = tree->root();
    if (!root.isObject()) return Status::corrupt(wire::kNotAnObject);
    const auto session = root.member("session");
    if (!session || !session->isString() || session->text().empty()) {
        return Status::corrupt("The transcript tail lacks its session.");
    }
    TranscriptTail tail;
    tail.session = std::string(session->text());
    if (const auto config = root.member("config");
        config && config->isString() && config->text().starts_with("/"))
        tail.config = std::string(config->text());
    const auto lines = root.member("lines");
    if (!lines || !lines->isArray()) return tail;
    std::vector<TranscriptRecord> records;
    records.reserve(lines->size());
    for (Value item = lines->first(), end = lines->end(); item.before(end); item = item.next()) {
        // A list holding anything but records counts as none.
        if (!item.isObject()) return tail;
        records.push_back(record(item));
    }
    tail.lines = std::move(records);
    return tail;
}

}  // namespace velmor
