#include "embed/Tokenizer.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <charconv>
#include <cmath>
#include <limits>

#include "embed/Cli.h"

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

}  // namespace

Tokenizer Tokenizer::load(const std::string& path) {
    auto bytes = readWholeFile(path, kVocabLimit);
    if (!bytes) fail("cannot read " + path);
    return fromText(*bytes);
}

Tokenizer Tokenizer::fromText(std::string_view bytes) {
    Tokenizer t;
    t.m_pieces.reserve(260000);
    float lowest = 0.0f;
    int32_t i = 0;
    size_t start = 0;
    while (start <= bytes.size()) {
        size_t end = bytes.find('\n', start);
        if (end == std::string_view::npos) end = bytes.size();
        std::string_view line = bytes.substr(start, end - start);
        size_t tab = line.rfind('\t');
        if (tab != std::string_view::npos) {
            std::u32string piece = scalarsOf(line.substr(0, tab));
            float score = scoreOf(line.substr(tab + 1));
            if (i >= 4 && i != 250001) {
                t.m_pieces.try_emplace(piece, Piece{i, score});
                t.m_maxLen = std::max(t.m_maxLen, static_cast<int>(piece.size()));
                lowest = std::min(lowest, score);
            }
        }
        ++i;
        if (end == bytes.size()) break;
        start = end + 1;
    }
    t.m_unkScore = lowest - 10.0f;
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
    for (char32_t& c : s)
        if (c == U' ') c = kMarker;
    if (s.empty() || s.front() != kMarker) s.insert(s.begin(), kMarker);
    std::vector<int32_t> out{kBos};
    const size_t limit = max > 1 ? static_cast<size_t>(max - 1) : 0;
    size_t begin = 0;
    while (begin < s.size()) {
        size_t next = s.find(kMarker, begin + 1);
        if (next == std::u32string::npos) next = s.size();
        if (out.size() >= limit) break;
        std::vector<int32_t> ids = viterbi(std::u32string_view(s).substr(begin, next - begin));
        out.insert(out.end(), ids.begin(), ids.end());
        begin = next;
    }
    if (out.size() > limit) out.resize(limit);
    out.push_back(kEos);
    return out;
}

std::vector<int32_t> Tokenizer::viterbi(std::u32string_view word) const {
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
        size_t longest = std::min(static_cast<size_t>(m_maxLen), n - p);
        for (size_t len = 1; len <= longest; ++len) {
            probe.push_back(word[p + len - 1]);
            auto it = m_pieces.find(probe);
            if (it == m_pieces.end()) continue;
            if (len == 1) single = true;
            float cand = it->second.score + best[p];
            if (best[p + len] < cand) {
                best[p + len] = cand;
                back[p + len] = {p, it->second.id};
            }
        }
        if (!single) {
            float cand = best[p] + m_unkScore;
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
