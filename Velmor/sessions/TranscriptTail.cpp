#include "Velmor/sessions/TranscriptTail.h"

#include <QByteArray>
#include <nlohmann/json.hpp>

#include "shared/json/WireJson.h"

namespace velmor {

namespace {

using Json = nlohmann::json;
using Kind = TranscriptRecord::Kind;

// Follows the parser's events through the tail object and keeps what a tree of it would give the
// replay: the session, the folder, and of each record its known members (the last of a member
// given twice, none of one of the wrong type). Every other member is skipped unbuilt; only a
// record's "input" object is built, since the board reads tool inputs as JSON.
class TailReader {
public:
    bool null() { return scalar(Json()); }
    bool boolean(bool v) { return scalar(Json(v)); }
    bool number_integer(Json::number_integer_t v) { return scalar(Json(v)); }
    bool number_unsigned(Json::number_unsigned_t v) { return scalar(Json(v)); }
    bool number_float(Json::number_float_t v, const std::string&) { return scalar(Json(v)); }
    bool binary(Json::binary_t&) { return scalar(Json()); }
    bool string(std::string& v);
    bool start_object(std::size_t) { return start(true); }
    bool start_array(std::size_t) { return start(false); }
    bool end_object() { return end(); }
    bool end_array() { return end(); }
    bool key(std::string& k);
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

    bool tooDeep = false;
    bool notObject = false;
    std::optional<std::string> session;
    std::optional<std::string> config;
    std::vector<TranscriptRecord> records;
    bool broken = false;  // the list held something other than a record

private:
    // What the value after the last key fills.
    enum class Slot {
        None,
        Session,
        Config,
        Lines,
        T,
        At,
        Text,
        Human,
        Id,
        Name,
        Input,
        Out,
        Error,
        Interrupted
    };
    // Nesting: 1 the tail object, 2 the record list, 3 a record, 4 a record's member.
    enum Depth : std::size_t { kTail = 1, kList = 2, kRecord = 3, kMember = 4 };

    bool start(bool object);
    bool end();
    bool scalar(Json&& v);
    // A value of the wrong type for the slot: the member counts as absent.
    void wrongType();
    Json* put(Json&& v);

    std::size_t m_depth = 0;
    std::size_t m_skipDepth = 0;  // the depth of the subtree being skipped, 0 when none
    bool m_inLines = false;
    Slot m_slot = Slot::None;
    TranscriptRecord m_record;
    Json m_input;
    std::vector<Json*> m_build;  // the input's open containers
    std::string m_buildKey;
};

bool TailReader::start(bool object) {
    if (++m_depth > wire::kMaxJsonDepth) {
        tooDeep = true;
        return false;
    }
    if (m_skipDepth) return true;
    if (!m_build.empty()) {
        m_build.push_back(put(object ? Json::object() : Json::array()));
        return true;
    }
    switch (m_depth) {
        case kTail:
            if (!object) notObject = true;
            return object;
        case kList:
            if (m_slot == Slot::Lines && !object) {
                m_inLines = true;
                return true;
            }
            wrongType();
            break;
        case kRecord:
            if (m_inLines && object) {
                m_record = TranscriptRecord();
                return true;
            }
            broken = true;
            break;
        case kMember:
            if (m_slot == Slot::Input && object) {
                m_input = Json::object();
                m_build.push_back(&m_input);
                return true;
            }
            wrongType();
            break;
        default:
            break;
    }
    m_skipDepth = m_depth;
    return true;
}

bool TailReader::end() {
    if (m_skipDepth) {
        if (m_depth == m_skipDepth) m_skipDepth = 0;
    } else if (!m_build.empty()) {
        m_build.pop_back();
        if (m_build.empty()) m_record.input = std::move(m_input);
    } else if (m_depth == kRecord && m_inLines) {
        records.push_back(std::move(m_record));
    } else if (m_depth == kList) {
        m_inLines = false;
    }
    --m_depth;
    return true;
}

bool TailReader::key(std::string& k) {
    if (m_skipDepth) return true;
    if (!m_build.empty()) {
        m_buildKey = std::move(k);
    } else if (m_depth == kTail) {
        m_slot = k == "session"  ? Slot::Session
                 : k == "config" ? Slot::Config
                 : k == "lines"  ? Slot::Lines
                                 : Slot::None;
        if (m_slot == Slot::Lines) {
            records.clear();
            broken = false;
        }
    } else if (m_depth == kRecord) {
        static const std::pair<std::string_view, Slot> kSlots[] = {
            {"t", Slot::T},         {"at", Slot::At},
            {"text", Slot::Text},   {"human", Slot::Human},
            {"id", Slot::Id},       {"name", Slot::Name},
            {"input", Slot::Input}, {"out", Slot::Out},
            {"error", Slot::Error}, {"interrupted", Slot::Interrupted}};
        m_slot = Slot::None;
        for (const auto& [name, slot] : kSlots) {
            if (k == name) m_slot = slot;
        }
    }
    return true;
}

void TailReader::wrongType() {
    switch (m_slot) {
        case Slot::Session:
            session.reset();
            break;
        case Slot::Config:
            config.reset();
            break;
        case Slot::T:
            m_record.kind = Kind::None;
            break;
        case Slot::At:
            m_record.at.reset();
            break;
        case Slot::Text:
            m_record.text.reset();
            break;
        case Slot::Human:
            m_record.human = false;
            break;
        case Slot::Id:
            m_record.id.reset();
            break;
        case Slot::Name:
            m_record.name.reset();
            break;
        case Slot::Input:
            m_record.input = Json();
            break;
        case Slot::Out:
            m_record.out.reset();
            break;
        case Slot::Error:
            m_record.error = false;
            break;
        case Slot::Interrupted:
            m_record.interrupted = false;
            break;
        case Slot::Lines:
        case Slot::None:
            break;
    }
}

Json* TailReader::put(Json&& v) {
    Json& parent = *m_build.back();
    if (parent.is_array()) {
        parent.push_back(std::move(v));
        return &parent.back();
    }
    Json& member = parent[m_buildKey];
    member = std::move(v);
    return &member;
}

bool TailReader::scalar(Json&& v) {
    if (m_skipDepth) return true;
    if (!m_build.empty()) {
        put(std::move(v));
        return true;
    }
    if (m_depth == 0) {
        notObject = true;
        return false;
    }
    if (m_depth == kList) {
        broken = true;
    } else if (m_depth == kRecord && v.is_boolean() &&
               (m_slot == Slot::Human || m_slot == Slot::Error || m_slot == Slot::Interrupted)) {
        const bool on = v.get<bool>();
        (m_slot == Slot::Human   ? m_record.human
         : m_slot == Slot::Error ? m_record.error
                                 : m_record.interrupted) = on;
    } else {
        wrongType();
    }
    return true;
}

bool TailReader::string(std::string& v) {
    if (m_skipDepth) return true;
    if (!m_build.empty()) {
        put(Json(std::move(v)));
        return true;
    }
    if (m_depth == kTail && m_slot == Slot::Session) {
        session = std::move(v);
    } else if (m_depth == kTail && m_slot == Slot::Config) {
        config = std::move(v);
    } else if (m_depth == kRecord && m_slot == Slot::T) {
        m_record.kind = TranscriptRecord::kindOf(v);
    } else if (m_depth == kRecord && (m_slot == Slot::At || m_slot == Slot::Text || m_slot == Slot::Id ||
                                      m_slot == Slot::Name || m_slot == Slot::Out)) {
        std::optional<std::string>& field = m_slot == Slot::At     ? m_record.at
                                            : m_slot == Slot::Text ? m_record.text
                                            : m_slot == Slot::Id   ? m_record.id
                                            : m_slot == Slot::Name ? m_record.name
                                                                   : m_record.out;
        field = std::move(v);
    } else {
        return scalar(Json());
    }
    return true;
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
    TailReader reader;
    if (!Json::sax_parse(json.begin(), json.end(), &reader)) {
        if (reader.tooDeep) return Status::corrupt("The JSON text is nested too deeply.");
        if (reader.notObject) return Status::corrupt("The JSON text is not an object.");
        return Status::corrupt("The text is not valid JSON.");
    }
    if (!reader.session || reader.session->empty()) {
        return Status::corrupt("The transcript tail lacks its session.");
    }
    TranscriptTail tail;
    tail.session = std::move(*reader.session);
    if (reader.config && reader.config->rfind("/", 0) == 0) tail.config = std::move(reader.config);
    if (!reader.broken) tail.lines = std::move(reader.records);
    return tail;
}

}  // namespace velmor
