/*
 * Turns link texts and code spans into root-relative paths, or says that they lead outside or
 * nowhere. A link passes through scheme detection, removal of the parts that are not path,
 * percent-decoding and then normalize, which settles "." and ".." before the callback is asked
 * whether the file exists. Code spans skip the URL steps but use the same normalize, so both share
 * one rule for staying under the root. Nothing is kept between calls.
 */
#include "Velmor/docs/VelmorLink.h"

#include "Velmor/docs/VelmorMarkdown.h"

namespace velmor {

namespace {

// Empty pieces are dropped, so "a//b/" gives "a" and "b". The pieces are views into s, which must
// outlive them.
std::vector<std::string_view> linkPieces(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    // A trailing slash leaves start equal to the size; find may still be called there, and the
    // loop ends without adding a piece.
    while (start <= s.size()) {
        const std::size_t slash = s.find('/', start);
        const std::size_t end = slash == std::string_view::npos ? s.size() : slash;
        if (end > start) out.push_back(s.substr(start, end - start));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return out;
}

bool endsWith(std::string_view s, std::string_view p) {
    return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Percent-decoded, or none when a "%" is not followed by two hex digits or gives a NUL.
std::optional<std::string> percentDecoded(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out += s[i];
            continue;
        }
        // A digit past the end of the text counts as -1, so a cut-off "%4" fails like a wrong
        // digit. "%41" gives 4 * 16 + 1 = 65, the letter "A".
        const int hi = i + 1 < s.size() ? hexValue(s[i + 1]) : -1;
        const int lo = i + 2 < s.size() ? hexValue(s[i + 2]) : -1;
        if (hi < 0 || lo < 0) return std::nullopt;
        // A NUL never reaches a path.
        if (hi == 0 && lo == 0) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
        // The loop's own step skips the "%", these two the digits. Decoded output is not scanned
        // again, so "%2541" becomes "%41" and stays that way.
        i += 2;
    }
    return out;
}

// The scheme of a URL text, lower-cased, or empty when it has none.
std::string schemeOf(std::string_view url) {
    if (url.empty() || !std::isalpha(static_cast<unsigned char>(url[0]))) return {};
    for (std::size_t i = 1; i < url.size(); ++i) {
        const char c = url[i];
        if (c == ':') {
            std::string scheme(url.substr(0, i));
            for (char& x : scheme) x = static_cast<char>(std::tolower(static_cast<unsigned char>(x)));
            return scheme;
        }
        // A character outside the scheme set before the first colon means there is no scheme:
        // "docs/a:b" stops at the slash and is read as a path.
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return {};
    }
    return {};
}

// The path of a "scheme://authority/path?query#fragment" or "scheme:path" text.
std::string_view urlPath(std::string_view url, std::size_t afterScheme) {
    std::string_view rest = url.substr(afterScheme);
    if (rest.substr(0, 2) == "//") {
        rest.remove_prefix(2);
        // The authority may end at a query or fragment too, so in "//host?x=/y" the slash of the
        // query is not taken for the start of a path.
        const std::size_t slash = rest.find_first_of("/?#");
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    }
    const std::size_t end = rest.find_first_of("?#");
    return end == std::string_view::npos ? rest : rest.substr(0, end);
}

}  // namespace

// A relative path starts in the folder of from, a leading slash starts at the root. With from
// "docs/sub/a.md", "../b.md" starts as docs, sub, loses sub and gives "docs/b.md".
std::optional<std::string> VelmorLink::normalize(std::string_view path, std::string_view from) {
    std::vector<std::string_view> parts;
    if (path.empty() || path.front() != '/') {
        parts = linkPieces(from);
        if (!parts.empty()) parts.pop_back();
    }
    for (std::string_view p : linkPieces(path)) {
        if (p == ".") continue;
        if (p == "..") {
            // Fails at the very step that would leave the root, even if later pieces would lead
            // back in.
            if (parts.empty()) return std::nullopt;
            parts.pop_back();
            continue;
        }
        parts.push_back(p);
    }
    if (parts.empty()) return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += '/';
        out += parts[i];
    }
    return out;
}

std::optional<std::string> VelmorLink::codePath(std::string_view code, std::string_view from,
                                                const Exists& exists, const List& list) {
    const std::string_view text = VelmorMarkdown::trimmed(code);
    if (text.empty() || text.find(' ') != std::string_view::npos || text.front() == '~' ||
        text.find("://") != std::string_view::npos) {
        return std::nullopt;
    }
    // A bare word without a slash is ordinary code rather than a path, unless it ends in ".md".
    if (!endsWith(text, ".md") && text.find('/') == std::string_view::npos) return std::nullopt;
    std::vector<std::string_view> bases{from};
    // The document's own folder is tried first, then the root. normalize drops the last piece of
    // its base, so "_.md" stands for a document at the root; for a document already there the
    // second try would repeat the first.
    if (from.find('/') != std::string_view::npos) bases.push_back("_.md");
    for (std::string_view base : bases) {
        const std::optional<std::string> n = normalize(text, base);
        if (!n) continue;
        if (endsWith(*n, ".md")) {
            if (exists && exists(*n)) return n;
            continue;
        }
        if (exists && exists(*n + ".md")) return *n + ".md";
        const std::size_t slash = n->rfind('/');
        const std::string folder = slash == std::string::npos ? std::string() : n->substr(0, slash);
        // A path without ".md" may be a shortened file name: "docs/12" looks in "docs" for names
        // that start with "12-" and end in ".md", such as "12-setup.md". The dash keeps "120-x.md"
        // from matching.
        const std::string name = (slash == std::string::npos ? *n : n->substr(slash + 1)) + "-";
        std::optional<std::string> only;
        int matches = 0;
        if (list) {
            for (const std::string& entry : list(folder)) {
                if (entry.rfind(name, 0) == 0 && endsWith(entry, ".md")) {
                    ++matches;
                    only = entry;
                }
            }
        }
        // Two or more matches are ambiguous and count as none, so the search goes on with the next
        // base.
        if (matches == 1) return folder.empty() ? *only : folder + "/" + *only;
    }
    return std::nullopt;
}

VelmorLink VelmorLink::classify(std::string_view url, std::string_view from, const Exists& exists) {
    const std::string scheme = schemeOf(url);
    const auto local = [&](const std::string& p) {
        return VelmorLink{exists && exists(p) ? Kind::Local : Kind::Missing, p};
    };
    if (scheme == "velmor") {
        // Decoding comes before normalize, so an encoded ".." is counted as a climb as well. A
        // failed decoding becomes an empty path, which normalize refuses, and the link ends as
        // Missing.
        std::string path = percentDecoded(urlPath(url, scheme.size() + 1)).value_or(std::string());
        const std::size_t lead = path.find_first_not_of('/');
        path = lead == std::string::npos ? std::string() : path.substr(lead);
        // The added slash makes the path start at the root, whichever document holds the link.
        const std::optional<std::string> n = normalize("/" + path, "");
        if (!n) return VelmorLink{Kind::Missing, path};
        return local(*n);
    }
    if (!scheme.empty() && scheme != "file") return VelmorLink{Kind::External, std::string(url)};
    std::string_view written = scheme == "file" ? urlPath(url, scheme.size() + 1) : url;
    if (scheme.empty()) {
        // Without a scheme only the fragment is cut; a "?" stays part of the file name.
        const std::size_t hash = written.find('#');
        if (hash != std::string_view::npos) written = written.substr(0, hash);
    }
    const std::string text = percentDecoded(written).value_or(std::string());
    // A link that is only a fragment, such as "#top", ends here as well as one that cannot be
    // decoded; both keep the whole link as their text.
    if (text.empty()) return VelmorLink{Kind::Missing, std::string(url)};
    const std::optional<std::string> n = normalize(text, from);
    if (!n) return VelmorLink{Kind::Missing, text};
    return local(*n);
}

}  // namespace velmor
