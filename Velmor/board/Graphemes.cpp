/*
 * Counts and cuts text by walking its grapheme clusters. The shared iterator passes the byte
 * offset where each cluster ends, and a callback returns false to stop the walk early. Cuts are
 * made only at those offsets, so no cluster is split.
 */
#include "Velmor/board/Graphemes.h"

#include "shared/text/UnicodeText.h"

namespace velmor {

// Every walk goes through the shared character iterator, cached per thread.
using text::forEachGraphemeEnd;

std::size_t Graphemes::count(std::string_view text) {
    std::size_t n = 0;
    forEachGraphemeEnd(text, [&](std::size_t) {
        ++n;
        return true;
    });
    return n;
}

std::string Graphemes::prefix(std::string_view text, std::size_t n) {
    // `seen` is at least 1 when compared, so zero would never match and the whole text would be
    // returned.
    if (n == 0) return {};
    std::size_t seen = 0, end = text.size();
    forEachGraphemeEnd(text, [&](std::size_t at) {
        if (++seen == n) {
            end = at;
            return false;
        }
        return true;
    });
    return std::string(text.substr(0, end));
}

std::string Graphemes::suffix(std::string_view text, std::size_t n) {
    std::size_t total = count(text);
    if (total <= n) return std::string(text);
    // `skip` is at least 1 here: with five characters and n = 2 it is 3, and the result starts
    // where the third one ends.
    std::size_t skip = total - n, seen = 0, start = 0;
    forEachGraphemeEnd(text, [&](std::size_t at) {
        if (++seen == skip) {
            start = at;
            return false;
        }
        return true;
    });
    return std::string(text.substr(start));
}

std::string Graphemes::cut(std::string_view text, std::size_t limit) {
    std::size_t seen = 0, end = text.size();
    bool longer = false;
    forEachGraphemeEnd(text, [&](std::size_t at) {
        ++seen;
        if (seen == limit) end = at;
        // One character past the limit proves that the text is longer, so the rest need not be
        // walked.
        if (seen > limit) {
            longer = true;
            return false;
        }
        return true;
    });
    if (!longer) return std::string(text);
    // With a limit of 0 the walk never sets `end`, which would still cover the whole text.
    if (limit == 0) end = 0;
    return std::string(text.substr(0, end)) + "\u2026";
}

}  // namespace velmor
