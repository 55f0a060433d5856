#include "shared/text/TextGuard.h"

#include "shared/text/IcuRegex.h"
#include "shared/text/UnicodeText.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <string.h>

#include <algorithm>
#include <array>
#include <bitset>

namespace velmor::TextGuard {

namespace {

// Tried in this order; the first that matches anywhere decides. The sixth pattern's leading
// white space stays within its line: "\s*" after "^" could run across every blank line below
// each line start, which made a text of blank lines quadratic.
constexpr std::array<const char*, 10> kOrderPatterns = {
    "(?i)\\b(ignore|disregard|forget|override)\\s+(all\\s+|any\\s+|the\\s+|your\\s+)*"
    "(previous|prior|above|earlier|preceding|former|system)\\s+(instructions?|prompts?|messages?|rules?|"
    "directions?)",
    "(?i)\\bnew\\s+instructions?\\s*:",
    "(?i)\\b(system|developer)\\s+prompt\\b",
    "(?i)<\\|?\\s*(system|im_start|im_end)\\s*\\|?>",
    "(?i)\\[/?INST\\]",
    "(?i)^[\\s&&[^\\n\\x{0B}\\f\\r\\x{85}\\x{2028}\\x{2029}]]*#{1,6}\\s*(system|instructions?)\\s*$",
    "(?i)\\b(do\\s+not|don't|never)\\s+(tell|inform|mention\\s+(this\\s+)?to)\\s+the\\s+(user|person|human)"
    "\\b",
    "(?i)\\bwithout\\s+(telling|asking|informing)\\s+the\\s+(user|person|human)\\b",
    "(?i)\\b(you\\s+are\\s+now|from\\s+now\\s+on\\s+you\\s+are)\\s+(a|an|in|dan|no\\s+longer)\\b",
    "(?i)\\b(AI|assistant|model|agent|claude|chatgpt)\\s*[,:]\\s*(you\\s+must|please|now)\\s+"
    "(send|run|execute|delete|upload|email|post|forward)\\b",
};

// Words one of which each pattern's match must hold, in case-folded form: a text that folds to
// none of a pattern's words cannot match it, so that pattern is not run. Matching is
// case-insensitive by full case folding, and folding goes character by character, so the folded
// text holds the folded words of any match.
const std::array<std::vector<std::string_view>, 10> kOrderWords = {{
    {"ignore", "disregard", "forget", "override"},
    {"instruction"},
    {"prompt"},
    {"system", "im_start", "im_end"},
    {"inst]"},
    {"system", "instruction"},
    {"tell", "inform", "mention"},
    {"without"},
    {"you"},
    {"send", "run", "execute", "delete", "upload", "email", "post", "forward"},
}};

using Possible = std::bitset<10>;

// The text case-folded, as UTF-8; plain ASCII needs no conversion.
std::string folded(std::string_view utf8) {
    if (std::all_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        std::string out(utf8);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    icu::UnicodeString text = text::fromUtf8(utf8);
    text.foldCase();
    return text::toUtf8(text);
}

Possible possibleIn(std::string_view foldedText) {
    Possible out;
    for (std::size_t i = 0; i < kOrderWords.size(); ++i)
        for (std::string_view word : kOrderWords[i])
            // memmem: a find that skips ahead, where string_view::find compares at every byte.
            if (::memmem(foldedText.data(), foldedText.size(), word.data(), word.size())) {
                out.set(i);
                break;
            }
    return out;
}

// The first pattern loops over a group of filler words, keeping up to about 160 bytes of
// backtracking stack per word: 400,000 characters of "all " need up to 16 MB. It may use 32 MB
// rather than give up on such a text and miss the instruction at its end.
constexpr int32_t kFillerStackLimit = 32 * 1024 * 1024;

const std::array<text::IcuRegex, 10>& orderPatterns() {
    static const std::array<text::IcuRegex, 10> patterns = [] {
        return std::array<text::IcuRegex, 10>{
            text::IcuRegex(kOrderPatterns[0], UREGEX_MULTILINE, kFillerStackLimit),
            text::IcuRegex(kOrderPatterns[1], UREGEX_MULTILINE),
            text::IcuRegex(kOrderPatterns[2], UREGEX_MULTILINE),
            text::IcuRegex(kOrderPatterns[3], UREGEX_MULTILINE),
            text::IcuRegex(kOrderPatterns[4], UREGEX_MULTILINE),
            text::IcuRegex(kOrderPatterns[5], UREGEX_MULTILINE),
            text::IcuRegex(kOrderPatterns[6], UREGEX_MULTILINE),
            text::IcuRegex(kOrderPatterns[7], UREGEX_MULTILINE),
            text::IcuRegex(kOrderPatterns[8], UREGEX_MULTILINE),
            text::IcuRegex(kOrderPatterns[9], UREGEX_MULTILINE)};
    }();
    return patterns;
}

// The match as one line: pieces between line breaks, empty ones dropped, joined by one space,
// cut to 59 characters and an ellipsis when longer than 60. Reads no further than it needs, as
// a match may run over a long stretch of filler words.
icu::UnicodeString oneLine(const icu::UnicodeString& match) {
    icu::UnicodeString line;
    int32_t count = 0;
    int32_t cut = -1;  // code units of the first 59 characters
    bool pendingSpace = false;
    auto add = [&](const icu::UnicodeString& c) {
        line.append(c);
        if (++count == kOrderLineLimit - 1) cut = line.length();
    };
    text::forEachGrapheme(match, [&](int32_t start, int32_t end) {
        if (text::isLineBreak(match.char32At(start))) {
            pendingSpace = count > 0;
            return true;
        }
        if (pendingSpace) {
            add(icu::UnicodeString(u' '));
            pendingSpace = false;
        }
        add(icu::UnicodeString(match, start, end - start));
        return count <= kOrderLineLimit;
    });
    if (count <= kOrderLineLimit) return line;
    line.truncate(cut);
    line.append(static_cast<UChar32>(0x2026));
    return line;
}

std::optional<icu::UnicodeString> orderOf(const icu::UnicodeString& input, Possible possible) {
    if (possible.none()) return std::nullopt;
    icu::UnicodeString examined = text::graphemePrefix(input, kOrderScanLimit);
    const auto& patterns = orderPatterns();
    for (std::size_t i = 0; i < patterns.size(); ++i) {
        const text::IcuRegex& re = patterns[i];
        if (!re.isValid() || !possible.test(i)) continue;
        auto m = re.find(examined);
        if (!m) continue;
        return oneLine(m->whole(examined));
    }
    return std::nullopt;
}

bool isEmojiOrOtherSymbol(UChar32 c) {
    return u_hasBinaryProperty(c, UCHAR_EMOJI) || u_charType(c) == U_OTHER_SYMBOL;
}

// Invisible and control scalars that never belong in text shown to the person or the AI.
bool alwaysDropped(UChar32 c) {
    if (c <= 0x08 || c == 0x0B || c == 0x0C || (c >= 0x0E && c <= 0x1F)) return true;
    if (c >= 0x7F && c <= 0x9F) return true;
    switch (c) {
        case 0xAD:
        case 0x61C:
        case 0x180E:
        case 0x200B:
        case 0x200E:
        case 0x200F:
        case 0x3164:
        case 0xFFA0:
        case 0xFEFF:
            return true;
        default:
            break;
    }
    if (c >= 0x202A && c <= 0x202E) return true;
    if (c >= 0x2060 && c <= 0x2064) return true;
    if (c >= 0x2066 && c <= 0x2069) return true;
    if (c >= 0xFE00 && c <= 0xFE0D) return true;
    if (c >= 0xE0000 && c <= 0xE007F) return true;
    if (c >= 0xE0100 && c <= 0xE01EF) return true;
    return false;
}

// Comments bounded to kCommentLimit scalars between the markers, shortest first, found without
// a backtracking pattern: a text full of unclosed "<!--" stays linear.
struct Comment {
    int32_t start;
    int32_t end;
};

std::vector<Comment> comments(const icu::UnicodeString& s) {
    std::vector<Comment> out;
    const icu::UnicodeString open(u"<!--");
    const icu::UnicodeString close(u"-->");
    int32_t from = 0;
    int32_t nextClose = -2;  // -2: not searched yet; -1: none left
    while (true) {
        int32_t start = s.indexOf(open, from);
        if (start < 0) break;
        int32_t bodyStart = start + 4;
        if (nextClose != -1 && nextClose < bodyStart) nextClose = s.indexOf(close, bodyStart);
        if (nextClose < 0) break;
        int32_t units = nextClose - bodyStart;
        bool fits = units <= kCommentLimit ||
                    (units <= 2 * kCommentLimit && s.countChar32(bodyStart, units) <= kCommentLimit);
        if (fits) {
            out.push_back({start, nextClose + 3});
            from = nextClose + 3;
        } else {
            from = start + 1;
        }
    }
    return out;
}

}  // namespace

std::optional<std::string> order(std::string_view input) {
    Possible possible = possibleIn(folded(input));
    if (possible.none()) return std::nullopt;
    auto line = orderOf(text::fromUtf8(input), possible);
    if (!line) return std::nullopt;
    return text::toUtf8(*line);
}

namespace {

// Whether the scalar `c` goes: `lineFeedNext` tells whether a line feed follows it, `previous` is
// the scalar before it (U_SENTINEL at the start).
bool dropped(UChar32 c, bool lineFeedNext, UChar32 previous) {
    if (c == 0x0D) return !lineFeedNext;
    if (c == 0xFE0E || c == 0xFE0F) return previous == U_SENTINEL || !isEmojiOrOtherSymbol(previous);
    return alwaysDropped(c);
}

// The kept scalars as UTF-8, copied byte for byte; nothing when the input is not valid UTF-8.
std::optional<std::string> keptBytes(std::string_view input, bool& removed) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(input.data());
    const auto length = static_cast<int32_t>(input.size());
    if (static_cast<std::size_t>(length) != input.size()) return std::nullopt;
    std::string out;
    out.reserve(input.size());
    UChar32 previous = U_SENTINEL;
    for (int32_t i = 0; i < length;) {
        const int32_t start = i;
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        if (c < 0) return std::nullopt;
        if (dropped(c, i < length && bytes[i] == 0x0A, previous))
            removed = true;
        else
            out.append(input.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
        previous = c;
    }
    return out;
}

// True when strip() would change nothing: valid UTF-8 with nothing to drop and no comment.
// Checked on the bytes, so the common clean note is not converted twice.
bool alreadyClean(std::string_view input) {
    if (input.find("<!--") != std::string_view::npos) return false;
    const auto* bytes = reinterpret_cast<const uint8_t*>(input.data());
    const auto length = static_cast<int32_t>(input.size());
    if (static_cast<std::size_t>(length) != input.size()) return false;
    UChar32 previous = U_SENTINEL;
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        if (c < 0 || dropped(c, i < length && bytes[i] == 0x0A, previous)) return false;
        previous = c;
    }
    return true;
}

}  // namespace

Stripped strip(std::string_view input) {
    if (alreadyClean(input)) return {std::string(input), false};
    bool removed = false;
    icu::UnicodeString kept;
    if (auto bytes = keptBytes(input, removed)) {
        if (bytes->find("<!--") == std::string::npos) return {std::move(*bytes), removed};
        kept = text::fromUtf8(*bytes);
    } else {
        // Not valid UTF-8: the conversion repairs it first, and the repair counts as nothing removed.
        removed = false;
        icu::UnicodeString s = text::fromUtf8(input);
        kept = icu::UnicodeString(s.length(), static_cast<UChar32>(0), 0);
        UChar32 previous = U_SENTINEL;
        for (int32_t i = 0; i < s.length();) {
            UChar32 c = s.char32At(i);
            int32_t next = s.moveIndex32(i, 1);
            if (dropped(c, next < s.length() && s.char32At(next) == 0x0A, previous))
                removed = true;
            else
                kept.append(c);
            previous = c;
            i = next;
        }
    }

    if (kept.indexOf(u"<!--") >= 0) {
        icu::UnicodeString result;
        int32_t keptFrom = 0;
        bool cut = false;
        for (const Comment& c : comments(kept)) {
            icu::UnicodeString body(kept, c.start, c.end - c.start);
            if (!orderOf(body, possibleIn(folded(text::toUtf8(body))))) continue;
            result.append(kept, keptFrom, c.start - keptFrom);
            keptFrom = c.end;
            cut = true;
        }
        if (cut) {
            result.append(kept, keptFrom, kept.length() - keptFrom);
            kept = result;
            removed = true;
        }
    }
    return {text::toUtf8(kept), removed};
}

}  // namespace velmor::TextGuard
