#include "Velmor/sessions/TranscriptTail.h"

#include <simdjson.h>

#include <array>
#include <cstdint>
#include <cstring>
#if defined(__x86_64__)
#include <immintrin.h>
#endif
#include <memory>
#include <nlohmann/json.hpp>

#include "shared/json/WireJson.h"

namespace velmor {

namespace {

using Json = nlohmann::json;
using Kind = TranscriptRecord::Kind;
namespace od = simdjson::ondemand;

// Why a text the walk refused is no tail: follows the tree parser's events only as far as its
// nesting and its root's kind.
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

// The bytes simdjson reads: the text and, past its end, the padding it may read ahead. One per
// thread, grown once to the longest line, so the lines that follow cost no allocation.
class Padded {
public:
    // Room for `size` bytes and the padding; `seal` once they are written.
    char* reserve(std::size_t size) {
        const std::size_t need = size + simdjson::SIMDJSON_PADDING;
        if (need > m_capacity) {
            m_bytes = std::make_unique_for_overwrite<char[]>(need);
            m_capacity = need;
        }
        m_size = size;
        return m_bytes.get();
    }
    void seal() { std::memset(m_bytes.get() + m_size, ' ', simdjson::SIMDJSON_PADDING); }
    simdjson::padded_string_view view() const {
        return simdjson::padded_string_view(m_bytes.get(), m_size, m_size + simdjson::SIMDJSON_PADDING);
    }
    std::string_view text() const { return std::string_view(m_bytes.get(), m_size); }

private:
    std::unique_ptr<char[]> m_bytes;
    std::size_t m_capacity = 0;
    std::size_t m_size = 0;
};

// A refresh decodes up to 50 tails of up to a few megabytes each, and Qt's decoder, a character at
// a time, was the largest part of it: groups of four characters go through tables here, and 32
// characters a step where the processor has AVX2.

// Each base64 character's six bits at their place in the 24 bits of its group of four; bit 31
// marks a character outside the alphabet.
struct Base64Places {
    std::array<std::array<std::uint32_t, 256>, 4> at{};
    constexpr Base64Places() {
        for (auto& place : at) place.fill(0x80000000u);
        constexpr std::string_view alphabet =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (std::uint32_t v = 0; v < 64; ++v) {
            const auto c = static_cast<unsigned char>(alphabet[v]);
            for (std::uint32_t place = 0; place < 4; ++place) at[place][c] = v << (18 - 6 * place);
        }
    }
};
constexpr Base64Places kBase64;

// Whole groups of four characters into three bytes each; false on a character outside the alphabet.
bool narrowGroups(const unsigned char* from, std::size_t groups, unsigned char* to) {
    const auto& at = kBase64.at;
    std::uint32_t seen = 0;
    for (std::size_t g = 0; g < groups; ++g, from += 4, to += 3) {
        const std::uint32_t a = at[0][from[0]] | at[1][from[1]] | at[2][from[2]] | at[3][from[3]];
        seen |= a;
        to[0] = static_cast<unsigned char>(a >> 16);
        to[1] = static_cast<unsigned char>(a >> 8);
        to[2] = static_cast<unsigned char>(a);
    }
    return !(seen & 0x80000000u);
}

#if defined(__x86_64__)
// Eight groups a step: each character's class from its two nibbles (a character outside the
// alphabet meets a bit in both tables), its value by the offset of its class, then the six-bit
// values packed into 24 bytes. Writes 8 bytes past the last step's. The groups done, or -1 when a
// character is outside the alphabet.
__attribute__((target("avx2"))) long wideGroups(const unsigned char* from, std::size_t groups,
                                                unsigned char* to) {
    const __m256i lowClass = _mm256_setr_epi8(
        0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A, 0x15,
        0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
    const __m256i highClass = _mm256_setr_epi8(
        0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10,
        0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
    const __m256i offsets = _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16,
                                             19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m256i nibble = _mm256_set1_epi8(0x0f);
    const __m256i slash = _mm256_set1_epi8(0x2f);
    const __m256i pairs = _mm256_set1_epi32(0x01400140);
    const __m256i quads = _mm256_set1_epi32(0x00011000);
    const __m256i order = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2, 1, 0, 6,
                                           5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);
    std::size_t g = 0;
    for (; g + 8 <= groups; g += 8, from += 32, to += 24) {
        const __m256i in = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from));
        const __m256i high = _mm256_and_si256(_mm256_srli_epi32(in, 4), nibble);
        const __m256i low = _mm256_and_si256(in, nibble);
        if (!_mm256_testz_si256(_mm256_shuffle_epi8(lowClass, low), _mm256_shuffle_epi8(highClass, high)))
            return -1;
        const __m256i offset =
            _mm256_shuffle_epi8(offsets, _mm256_add_epi8(_mm256_cmpeq_epi8(in, slash), high));
        const __m256i values = _mm256_add_epi8(in, offset);
        const __m256i merged = _mm256_madd_epi16(_mm256_maddubs_epi16(values, pairs), quads);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to),
                            _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(merged, order), lanes));
    }
    return static_cast<long>(g);
}
#endif

// Standard base64, with or without its '=' padding and nothing else, into `out`.
bool fromBase64(std::string_view text, Padded& out) {
    std::size_t chars = text.size();
    if (chars % 4 == 0 && chars > 0 && text[chars - 1] == '=') chars -= text[chars - 2] == '=' ? 2 : 1;
    if (chars % 4 == 1) return false;
    const std::size_t groups = chars / 4;
    const std::size_t rest = chars % 4;  // 0, 2 or 3 characters: 0, 1 or 2 bytes
    auto* to = reinterpret_cast<unsigned char*>(out.reserve(groups * 3 + (rest ? rest - 1 : 0)));
    const auto* from = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t done = 0;
#if defined(__x86_64__)
    // The padding takes what the last step writes past its bytes.
    static_assert(simdjson::SIMDJSON_PADDING >= 8);
    if (__builtin_cpu_supports("avx2")) {
        const long wide = wideGroups(from, groups, to);
        if (wide < 0) return false;
        done = static_cast<std::size_t>(wide);
    }
#endif
    if (!narrowGroups(from + 4 * done, groups - done, to + 3 * done)) return false;
    from += 4 * groups;
    to += 3 * groups;
    if (rest) {
        const auto& at = kBase64.at;
        const std::uint32_t a = at[0][from[0]] | at[1][from[1]] | (rest == 3 ? at[2][from[2]] : 0);
        if (a & 0x80000000u) return false;
        to[0] = static_cast<unsigned char>(a >> 16);
        if (rest == 3) to[1] = static_cast<unsigned char>(a >> 8);
    }
    out.seal();
    return true;
}

// Walks simdjson's on-demand view of a tail straight into its records. Every value is visited,
// those the replay does not read too, so the whole text is validated as a tree parser would
// (UTF-8, escapes, numbers, nesting, nothing after the root); of a member given twice the last
// counts, and one of the wrong type counts as absent.
class TailReader {
public:
    static constexpr std::size_t kMaxDepth = wire::kMaxJsonDepth;
    static_assert(kMaxDepth > 3, "the list, its records and their members lie within the bound");

    // `texts` holds as many bytes as the text read: no text grows by unescaping.
    explicit TailReader(char* texts) : m_texts(texts) {}

    bool root(od::document& document, TranscriptTail& tail) {
        od::json_type type;
        if (document.type().get(type) || type != od::json_type::object) return false;
        od::object object;
        if (document.get_object().get(object)) return false;
        std::optional<std::string_view> session;
        std::optional<std::string_view> config;
        for (auto field : object) {
            std::string_view key;
            od::value v;
            if (field.unescaped_key().get(key) || field.value().get(v)) return false;
            // The names' bytes live in the parser's buffer until the next parse: copied below.
            if (key == "session") {
                if (!text(v, 1, session)) return false;
            } else if (key == "config") {
                if (!text(v, 1, config)) return false;
                if (config && !config->starts_with("/")) config.reset();
            } else if (key == "lines") {
                if (!lines(v, tail.lines)) return false;
            } else if (!json(v, 1, nullptr)) {
                return false;
            }
        }
        // Text after the root value is refused, as a tree parser refuses it (the walk left
        // nothing unread when the document has no location left).
        const char* rest = nullptr;
        if (document.current_location().get(rest) != simdjson::OUT_OF_BOUNDS) return false;
        if (session) tail.session = std::string(*session);
        if (config) tail.config = std::string(*config);
        return true;
    }

private:
    // The records; a list holding anything but records counts as none, a value that is no list too.
    bool lines(od::value& v, std::vector<TranscriptRecord>& out) {
        out.clear();
        od::json_type type;
        if (v.type().get(type)) return false;
        if (type != od::json_type::array) return json(v, 1, nullptr);
        od::array array;
        if (v.get_array().get(array)) return false;
        std::size_t count = 0;
        if (array.count_elements().get(count)) return false;
        out.reserve(count);
        bool records = true;
        for (auto item : array) {
            od::value record;
            if (item.get(record) || record.type().get(type)) return false;
            if (type != od::json_type::object || !records) {
                records = false;
                if (!json(record, 2, nullptr)) return false;
                continue;
            }
            if (!this->record(record, out.emplace_back())) return false;
        }
        if (!records) out.clear();
        return true;
    }

    bool record(od::value& v, TranscriptRecord& r) {
        od::object object;
        if (v.get_object().get(object)) return false;
        for (auto field : object) {
            std::string_view key;
            od::value m;
            if (field.unescaped_key().get(key) || field.value().get(m)) return false;
            bool ok = true;
            if (key == "t") {
                std::optional<std::string_view> t;
                ok = text(m, 3, t);
                r.kind = t ? TranscriptRecord::kindOf(*t) : Kind::None;
            } else if (key == "at") {
                ok = kept(m, r.at);
            } else if (key == "text") {
                ok = kept(m, r.text);
            } else if (key == "human") {
                ok = truth(m, r.human);
            } else if (key == "id") {
                ok = kept(m, r.id);
            } else if (key == "name") {
                ok = kept(m, r.name);
            } else if (key == "input") {
                od::json_type type;
                if (m.type().get(type)) return false;
                r.input = Json();
                ok = json(m, 3, type == od::json_type::object ? &r.input : nullptr);
            } else if (key == "out") {
                ok = kept(m, r.out);
            } else if (key == "error") {
                ok = truth(m, r.error);
            } else if (key == "interrupted") {
                ok = truth(m, r.interrupted);
            } else {
                ok = json(m, 3, nullptr);
            }
            if (!ok) return false;
        }
        return true;
    }

    // A string member, or none when the value is of another type (still read through). The
    // bytes are the parser's until the next text is parsed.
    bool text(od::value& v, std::size_t depth, std::optional<std::string_view>& out) {
        od::json_type type;
        if (v.type().get(type)) return false;
        out.reset();
        if (type != od::json_type::string) return json(v, depth, nullptr);
        std::string_view s;
        if (v.get_string().get(s)) return false;
        out = s;
        return true;
    }

    // A record's string member, its bytes copied to the tail's texts.
    bool kept(od::value& v, std::optional<std::string_view>& out) {
        if (!text(v, 3, out)) return false;
        if (out) {
            if (!out->empty()) std::memcpy(m_texts, out->data(), out->size());
            out = std::string_view(m_texts, out->size());
            m_texts += out->size();
        }
        return true;
    }

    // True only for the boolean true.
    bool truth(od::value& v, bool& out) {
        od::json_type type;
        if (v.type().get(type)) return false;
        out = false;
        if (type != od::json_type::boolean) return json(v, 3, nullptr);
        return !v.get_bool().get(out);
    }

    // Any value, read through and kept in `out` when one is given (a tool's input as the board
    // reads it). Integers keep their 64-bit value; a whole number past 64 bits reads as a double,
    // as the tree parser reads it, and a number past a double's range is refused.
    bool json(od::value& v, std::size_t depth, Json* out) {
        od::json_type type;
        if (v.type().get(type)) return false;
        switch (type) {
            case od::json_type::object: {
                if (depth >= kMaxDepth) return false;
                od::object object;
                if (v.get_object().get(object)) return false;
                if (out) *out = Json::object();
                for (auto field : object) {
                    std::string_view key;
                    od::value child;
                    if (field.unescaped_key().get(key) || field.value().get(child)) return false;
                    if (!json(child, depth + 1, out ? &(*out)[std::string(key)] : nullptr)) return false;
                }
                return true;
            }
            case od::json_type::array: {
                if (depth >= kMaxDepth) return false;
                od::array array;
                if (v.get_array().get(array)) return false;
                if (out) *out = Json::array();
                for (auto item : array) {
                    od::value child;
                    if (item.get(child)) return false;
                    if (!json(child, depth + 1, out ? &out->emplace_back() : nullptr)) return false;
                }
                return true;
            }
            case od::json_type::string: {
                std::string_view s;
                if (v.get_string().get(s)) return false;
                if (out) *out = std::string(s);
                return true;
            }
            case od::json_type::boolean: {
                bool truth = false;
                if (v.get_bool().get(truth)) return false;
                if (out) *out = truth;
                return true;
            }
            case od::json_type::null: {
                bool null = false;
                if (v.is_null().get(null) || !null) return false;
                if (out) *out = nullptr;
                return true;
            }
            case od::json_type::number:
                return number(v, out);
        }
        return false;
    }

    static bool number(od::value& v, Json* out) {
        od::number_type type;
        if (v.get_number_type().get(type)) return false;
        if (type == od::number_type::signed_integer) {
            std::int64_t n = 0;
            if (!v.get_int64().get(n)) {
                if (out) *out = n;
                return true;
            }
        } else if (type == od::number_type::unsigned_integer) {
            std::uint64_t n = 0;
            if (!v.get_uint64().get(n)) {
                if (out) *out = n;
                return true;
            }
        }
        double d = 0;
        if (v.get_double().get(d)) return false;
        if (out) *out = d;
        return true;
    }

    char* m_texts;
};

Result<TranscriptTail> read(const Padded& bytes) {
    // One parser per thread: the lines come one after another, and its buffers grow once to the
    // longest.
    thread_local od::parser parser;
    const std::string_view json = bytes.text();
    od::document document;
    TranscriptTail tail;
    tail.texts = std::make_unique_for_overwrite<char[]>(json.size());
    if (parser.iterate(bytes.view()).get(document) || !TailReader(tail.texts.get()).root(document, tail))
        return whyNot(json);
    if (tail.session.empty()) return Status::corrupt("The transcript tail lacks its session.");
    return tail;
}

thread_local Padded t_bytes;

}  // namespace

Result<TranscriptTail> TranscriptTail::decode(std::string_view line) {
    if (line.substr(0, kPrefix.size()) == kPrefix) {
        line.remove_prefix(kPrefix.size());
    }
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.size() > kMaxLineBytes) {
        return Status::invalid("The transcript tail is too large.");
    }
    if (!fromBase64(line, t_bytes)) {
        return Status::corrupt("The transcript tail is not base64.");
    }
    return read(t_bytes);
}

Result<TranscriptTail> TranscriptTail::fromJson(std::string_view json) {
    char* bytes = t_bytes.reserve(json.size());
    if (!json.empty()) std::memcpy(bytes, json.data(), json.size());
    t_bytes.seal();
    return read(t_bytes);
}

}  // namespace velmor
