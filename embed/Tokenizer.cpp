#include "embed/Tokenizer.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <charconv>
#include <cmath>
#include <filesystem>
#include <limits>

#include "embed/Cli.h"
#include "embed/GraphCache.h"

namespace velmor::embed {
namespace {

constexpr char32_t kMarker = 0x2581;
constexpr size_t kVocabLimit = 64u << 20;  // a real vocabulary is about 5 MiB

// UTF-8 to scalars, every invalid sequence becoming U+FFFD.
std::u32string scalarsOf(std::string_view utf8) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), utf8.size()));
    std::u32string out;
    out.reserve(static_cast<size_t>(u.length()));
    for (int32_t i = 0; i < u.length();) {
        UChar32 c = u.char32At(i);
        out.push_back(static_cast<char32_t>(c));
        i += U16_LENGTH(c);
    }
    return out;
}

// strtod-like reading of the whole text as one decimal number; anything else is 0.
float scoreOf(std::string_view text) {
    if (text.empty()) return 0.0f;
    std::string_view t = text;
    if (t.front() == '+') t.remove_prefix(1);
    float v = 0.0f;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (ec != std::errc() || end != t.data() + t.size()) return 0.0f;
    return v;
}

// The vocabulary's lines as fromText reads them: each line is numbered, and one with a tab is a
// piece (up to the last tab) and its score.
template <typename Fn>
void eachPiece(std::string_view bytes, Fn fn) {
    int32_t i = 0;
    size_t start = 0;
    while (start <= bytes.size()) {
        size_t end = bytes.find('\n', start);
        if (end == std::string_view::npos) end = bytes.size();
        std::string_view line = bytes.substr(start, end - start);
        size_t tab = line.rfind('\t');
        if (tab != std::string_view::npos) fn(i, line.substr(0, tab), line.substr(tab + 1));
        ++i;
        if (end == bytes.size()) break;
        start = end + 1;
    }
}

// The special lines and the mask line are never pieces.
bool isPieceLine(int32_t i) {
    return i >= 4 && i != 250001;
}

// Whether ICU would read the bytes as they are: no invalid, overlong, surrogate or out-of-range
// sequence.
bool validUtf8(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t len;
        char32_t cp;
        if ((c & 0xE0) == 0xC0)
            len = 2, cp = c & 0x1F;
        else if ((c & 0xF0) == 0xE0)
            len = 3, cp = c & 0x0F;
        else if ((c & 0xF8) == 0xF0)
            len = 4, cp = c & 0x07;
        else
            return false;
        if (i + len > s.size()) return false;
        for (size_t k = 1; k < len; ++k) {
            const auto b = static_cast<unsigned char>(s[i + k]);
            if ((b & 0xC0) != 0x80) return false;
            cp = cp << 6 | (b & 0x3F);
        }
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) ||
            (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(char(c));
    } else if (c < 0x800) {
        out.push_back(char(0xC0 | (c >> 6)));
        out.push_back(char(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(char(0xE0 | (c >> 12)));
        out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(char(0x80 | (c & 0x3F)));
    } else {
        out.push_back(char(0xF0 | (c >> 18)));
        out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(char(0x80 | (c & 0x3F)));
    }
}

// The scan looks for pieces of at most this many scalars and at most this many of them, in a text
// of at most this many scalars; a text that would need more, or a vocabulary with a longer piece,
// is split by the table.
constexpr size_t kScanScalars = 64;
constexpr size_t kScanWanted = 8192;
constexpr size_t kScanText = 2048;

// A cheap sieve over a piece's bytes, so that most lines are passed over without a hash lookup.
size_t sieveOf(std::string_view b) {
    const size_t n = b.size();
    return (n * 0x9E37u + static_cast<unsigned char>(b[n - 1]) * 0x85EBu +
            static_cast<unsigned char>(b[n / 2]) * 0xC2B3u + static_cast<unsigned char>(b[0])) &
           0xFFFFu;
}

// Whether the score's text could read as lower than `lowest` (at most 0), without reading it as
// a number: only a negative one can, and not one whose whole part is smaller than lowest's.
bool couldBeBelow(std::string_view text, float lowest) {
    if (text.empty() || text[0] != '-') return false;
    uint32_t whole = 0;
    size_t i = 1;
    for (; i < text.size() && i < 8 && text[i] >= '0' && text[i] <= '9'; ++i)
        whole = whole * 10 + uint32_t(text[i] - '0');
    bool plain = i > 1 && i < 8 && (i == text.size() || text[i] == '.');
    for (size_t f = i + 1; plain && f < text.size(); ++f) plain = text[f] >= '0' && text[f] <= '9';
    return !plain || double(whole) + 1 > -double(lowest);
}

// Word markers for spaces, and one in front: what encode splits into words.
void markWords(std::u32string& s) {
    for (char32_t& c : s)
        if (c == U' ') c = kMarker;
    if (s.empty() || s.front() != kMarker) s.insert(s.begin(), kMarker);
}

}  // namespace

Tokenizer Tokenizer::load(const std::string& path) {
    return load(path, cacheTrusted(false) ? PieceLookup::pathFor(path) : std::string());
}

Tokenizer Tokenizer::load(const std::string& path, const std::string& lookupPath) {
    Tokenizer t;
    t.m_state = std::make_shared<State>();
    t.m_state->path = path;
    if (!lookupPath.empty()) t.m_state->lookup = PieceLookup::open(lookupPath, path);
    if (!t.m_state->lookup) {
        auto bytes = readWholeFile(path, kVocabLimit);
        if (!bytes) fail("cannot read " + path);
        t.m_state->bytes = std::move(*bytes);
        t.m_state->haveBytes = true;
    }
    return t;
}

Status Tokenizer::keepLookup(const std::string& path) {
    if (!cacheTrusted(true)) return Status::denied("the cache folder is not private");
    const std::string lookup = PieceLookup::pathFor(path);
    if (PieceLookup::open(lookup, path)) return Status::ok();
    // A run killed while writing the lookup left its temporary file; the lookup is made once, so
    // nothing else would ever remove it.
    const std::string dir = cacheDir(), temp = "." + lookup.substr(dir.size() + 1) + ".tmp-";
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
        if (entry.path().filename().string().starts_with(temp)) std::filesystem::remove(entry.path(), ec);
    return keepLookup(path, lookup);
}

Status Tokenizer::keepLookup(const std::string& path, const std::string& lookupPath) {
    if (PieceLookup::open(lookupPath, path)) return Status::ok();
    auto bytes = readWholeFile(path, kVocabLimit);
    if (!bytes) return Status::notFound("cannot read " + path);
    const Tokenizer tok = fromText(*bytes);
    const Table& t = tok.table();
    std::vector<PieceLookup::Piece> pieces;
    pieces.reserve(t.pieces.size());
    for (const auto& [scalars, piece] : t.pieces) {
        PieceLookup::Piece p{{}, {piece.id, piece.score}};
        for (char32_t c : scalars) appendUtf8(p.utf8, c);
        pieces.push_back(std::move(p));
    }
    return PieceLookup::write(lookupPath, path, pieces, t.maxLen, t.unkScore);
}

Tokenizer Tokenizer::fromText(std::string_view bytes) {
    Tokenizer t;
    t.m_state = std::make_shared<State>();
    t.m_state->bytes = std::string(bytes);
    t.m_state->haveBytes = true;
    return t;
}

const Tokenizer::Table& Tokenizer::table() const {
    State& st = *m_state;
    std::call_once(st.built, [&st] {
        if (!st.haveBytes) {
            auto bytes = readWholeFile(st.path, kVocabLimit);
            if (!bytes) fail("cannot read " + st.path);
            st.bytes = std::move(*bytes);
            st.haveBytes = true;
        }
        Table& t = st.table;
        t.pieces.reserve(260000);
        float lowest = 0.0f;
        eachPiece(st.bytes, [&](int32_t i, std::string_view text, std::string_view scoreText) {
            if (!isPieceLine(i)) return;
            std::u32string piece = scalarsOf(text);
            const float score = scoreOf(scoreText);
            t.maxLen = std::max(t.maxLen, static_cast<int>(piece.size()));
            t.pieces.try_emplace(std::move(piece), Piece{i, score});
            lowest = std::min(lowest, score);
        });
        t.unkScore = lowest - 10.0f;
        st.ready.store(true);
    });
    return st.table;
}

std::optional<Tokenizer::Table> Tokenizer::scan(
    const std::unordered_map<std::string, std::u32string>& wanted) const {
    size_t longest = 0;
    bool replacement = false;  // some wanted piece holds U+FFFD, which an invalid line becomes
    std::vector<bool> sieve(0x10000);
    for (const auto& [bytes, scalars] : wanted) {
        longest = std::max(longest, bytes.size());
        sieve[sieveOf(bytes)] = true;
        replacement = replacement || scalars.find(U'\uFFFD') != std::u32string::npos;
    }
    Table t;
    t.maxLen = int(kScanScalars);
    float lowest = 0.0f;
    bool tooLong = false;
    std::string converted;
    eachPiece(m_state->bytes, [&](int32_t i, std::string_view text, std::string_view scoreText) {
        if (!isPieceLine(i)) return;
        if (couldBeBelow(scoreText, lowest)) lowest = std::min(lowest, scoreOf(scoreText));
        // A scalar takes at least one byte, and an invalid sequence becomes U+FFFD, three bytes
        // for at most three: only a piece no longer in bytes than the longest wanted can match.
        if (text.size() > kScanScalars && scalarsOf(text).size() > kScanScalars) tooLong = true;
        if (text.empty() || text.size() > longest) return;
        // Invalid bytes match no wanted piece as they are, only as the U+FFFD they become.
        std::string_view key = text;
        if (replacement && !validUtf8(text)) {
            converted.clear();
            for (char32_t c : scalarsOf(text)) appendUtf8(converted, c);
            key = converted;
        } else if (!sieve[sieveOf(text)]) {
            return;
        }
        auto it = wanted.find(std::string(key));
        if (it != wanted.end()) t.pieces.try_emplace(it->second, Piece{i, scoreOf(scoreText)});
    });
    if (tooLong) return std::nullopt;
    t.unkScore = lowest - 10.0f;
    return t;
}

std::optional<Tokenizer::Table> Tokenizer::lookUp(
    const std::unordered_map<std::string, std::u32string>& wanted) const {
    const PieceLookup& l = *m_state->lookup;
    if (l.maxLen() > int(kScanScalars)) return std::nullopt;
    Table t;
    t.maxLen = l.maxLen();
    t.unkScore = l.unkScore();
    for (const auto& [bytes, scalars] : wanted)
        if (auto e = l.find(bytes)) t.pieces.try_emplace(scalars, Piece{e->id, e->score});
    return t;
}

std::u32string Tokenizer::normalize(std::string_view utf8) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), utf8.size()));
    icu::UnicodeString n = U_SUCCESS(status) ? nfkc->normalize(u, status) : u;
    if (U_FAILURE(status)) n = u;
    std::u32string out;
    out.reserve(static_cast<size_t>(n.length()));
    bool lastSpace = false;
    for (int32_t i = 0; i < n.length();) {
        UChar32 c = n.char32At(i);
        i += U16_LENGTH(c);
        if (u_isUWhiteSpace(c) || c == 0x200B || c == 0x200C || c == 0x200D || c == 0xFEFF) {
            if (!lastSpace) out.push_back(U' ');
            lastSpace = true;
        } else if ((c >= 0x01 && c <= 0x1F) || (c >= 0x7F && c <= 0x9F)) {
            // dropped; the flag stays, so spaces around a control still fold into one
        } else {
            out.push_back(static_cast<char32_t>(c));
            lastSpace = false;
        }
    }
    return out;
}

std::vector<int32_t> Tokenizer::encode(std::string_view utf8, int max) const {
    std::u32string s = normalize(utf8);
    markWords(s);
    if (s.size() <= kScanText && !m_state->ready.load() && !m_state->scanned.exchange(true)) {
        // Every piece any word could be split into: its substrings up to the scan's length.
        std::unordered_map<std::string, std::u32string> wanted;
        bool fits = true;
        std::string bytes;
        for (size_t begin = 0; begin < s.size() && fits;) {
            size_t next = s.find(kMarker, begin + 1);
            if (next == std::u32string::npos) next = s.size();
            for (size_t p = begin; p < next && fits; ++p) {
                bytes.clear();
                for (size_t len = 1; len <= kScanScalars && p + len <= next; ++len) {
                    appendUtf8(bytes, s[p + len - 1]);
                    wanted.try_emplace(bytes, s.substr(p, len));
                }
                fits = wanted.size() <= kScanWanted;
            }
            begin = next;
        }
        if (fits)
            if (auto t = m_state->lookup ? lookUp(wanted) : scan(wanted)) return encodeWith(s, max, *t);
    }
    return encodeWith(s, max, table());
}

std::vector<int32_t> Tokenizer::encodeWith(const std::u32string& s, int max, const Table& t) const {
    std::vector<int32_t> out{kBos};
    const size_t limit = max > 1 ? static_cast<size_t>(max - 1) : 0;
    size_t begin = 0;
    while (begin < s.size()) {
        size_t next = s.find(kMarker, begin + 1);
        if (next == std::u32string::npos) next = s.size();
        if (out.size() >= limit) break;
        std::vector<int32_t> ids = viterbiWith(std::u32string_view(s).substr(begin, next - begin), t);
        out.insert(out.end(), ids.begin(), ids.end());
        begin = next;
    }
    if (out.size() > limit) out.resize(limit);
    out.push_back(kEos);
    return out;
}

std::vector<int32_t> Tokenizer::viterbi(std::u32string_view word) const {
    return viterbiWith(word, table());
}

std::vector<int32_t> Tokenizer::viterbiWith(std::u32string_view word, const Table& t) const {
    const size_t n = word.size();
    if (n == 0) return {};
    const float ninf = -std::numeric_limits<float>::infinity();
    std::vector<float> best(n + 1, ninf);
    std::vector<std::pair<size_t, int32_t>> back(n + 1, {0, 0});
    best[0] = 0.0f;
    std::u32string probe;
    for (size_t p = 0; p < n; ++p) {
        if (best[p] == ninf || std::isnan(best[p])) continue;
        bool single = false;
        probe.clear();
        size_t longest = std::min(static_cast<size_t>(t.maxLen), n - p);
        for (size_t len = 1; len <= longest; ++len) {
            probe.push_back(word[p + len - 1]);
            auto it = t.pieces.find(probe);
            if (it == t.pieces.end()) continue;
            if (len == 1) single = true;
            float cand = it->second.score + best[p];
            if (best[p + len] < cand) {
                best[p + len] = cand;
                back[p + len] = {p, it->second.id};
            }
        }
        if (!single) {
            float cand = best[p] + t.unkScore;
            if (best[p + 1] < cand) {
                best[p + 1] = cand;
                back[p + 1] = {p, kUnk};
            }
        }
    }
    std::vector<int32_t> out;
    size_t at = n;
    while (true) {
        auto [from, id] = back[at];
        if (!(id == kUnk && !out.empty() && out.back() == kUnk)) out.push_back(id);
        if (from == 0) break;
        at = from;
    }
    return {out.rbegin(), out.rend()};
}

}  // namespace velmor::embed
