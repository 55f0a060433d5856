/*
 * Takes an address apart by cutting pieces off one shrinking view, and checks the characters of a
 * piece before copying it out. The order of the cuts matters: scheme, then fragment at the first
 * "#", then query at the first "?", so a "?" behind "#" stays in the fragment and a "/" in either
 * is not read as path. What remains is an authority with a path, or a path alone. The first bad
 * piece ends the reading with nothing, so no half-filled result gets out. text() joins the parts
 * again without checking them.
 */
#include "velmor_helper/guard/UriParts.h"

#include <arpa/inet.h>

namespace velmor {
namespace {

bool isAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
bool isHex(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool isUnreserved(char c) {
    return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}
bool isSubDelim(char c) {
    switch (c) {
        case '!':
        case '$':
        case '&':
        case '\'':
        case '(':
        case ')':
        case '*':
        case '+':
        case ',':
        case ';':
        case '=':
            return true;
        default:
            return false;
    }
}

// Every character is unreserved, a sub-delimiter, one of `extra`, or a valid percent escape.
bool allOf(std::string_view text, std::string_view extra) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%') {
            // Both hex digits must lie inside the text: "%4" at the end has i + 2 equal to the
            // size and is refused before text[i + 2] is read.
            if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])) return false;
            i += 2;
            continue;
        }
        if (isUnreserved(c) || isSubDelim(c) || extra.find(c) != std::string_view::npos) continue;
        return false;
    }
    return true;
}

bool validIpLiteral(std::string_view inside) {
    if (inside.empty()) return false;
    if (inside[0] == 'v' || inside[0] == 'V') {
        auto dot = inside.find('.');
        // Needs at least one hex digit between "v" and the dot and one character behind it: "v1.x"
        // has its dot at 2 and passes, "v.x" and "v1." do not.
        if (dot == std::string_view::npos || dot < 2 || dot + 1 >= inside.size()) return false;
        for (std::size_t i = 1; i < dot; ++i)
            if (!isHex(inside[i])) return false;
        for (char c : inside.substr(dot + 1))
            if (!(isUnreserved(c) || isSubDelim(c) || c == ':')) return false;
        return true;
    }
    // inet_pton wants a terminated string, which a view into the address is not.
    std::string copy(inside);
    in6_addr address{};
    return inet_pton(AF_INET6, copy.c_str(), &address) == 1;
}

}  // namespace

std::optional<UriParts> UriParts::parse(std::string_view text) {
    UriParts parts;
    std::string_view rest = text;
    // Scheme: ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ) ":"
    if (!rest.empty() && isAlpha(rest[0])) {
        std::size_t i = 1;
        while (i < rest.size() &&
               (isAlpha(rest[i]) || isDigit(rest[i]) || rest[i] == '+' || rest[i] == '-' || rest[i] == '.'))
            ++i;
        // Without the ":" nothing is cut off, so "abc/def" is read whole as a relative reference.
        if (i < rest.size() && rest[i] == ':') {
            parts.scheme = std::string(rest.substr(0, i));
            rest = rest.substr(i + 1);
        }
    }
    auto hash = rest.find('#');
    if (hash != std::string_view::npos) {
        auto fragment = rest.substr(hash + 1);
        if (!allOf(fragment, ":@/?")) return std::nullopt;
        parts.fragment = std::string(fragment);
        rest = rest.substr(0, hash);
    }
    auto question = rest.find('?');
    if (question != std::string_view::npos) {
        auto query = rest.substr(question + 1);
        if (!allOf(query, ":@/?")) return std::nullopt;
        parts.query = std::string(query);
        rest = rest.substr(0, question);
    }
    if (rest.substr(0, 2) == "//") {
        rest = rest.substr(2);
        auto slash = rest.find('/');
        auto authority = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
        // The last "@" ends the user part. In "a@b@c" that leaves "a@b", which the check below
        // refuses, as "@" is not among its extras.
        auto at = authority.rfind('@');
        if (at != std::string_view::npos) {
            auto user = authority.substr(0, at);
            if (!allOf(user, ":")) return std::nullopt;
            parts.userInfo = std::string(user);
            authority = authority.substr(at + 1);
        }
        std::string_view host;
        if (!authority.empty() && authority[0] == '[') {
            auto close = authority.find(']');
            if (close == std::string_view::npos) return std::nullopt;
            host = authority.substr(1, close - 1);
            if (!validIpLiteral(host)) return std::nullopt;
            parts.hostIsIpLiteral = true;
            authority = authority.substr(close + 1);
            if (!authority.empty() && authority[0] != ':') return std::nullopt;
        } else {
            auto colon = authority.find(':');
            host = authority.substr(0, colon);
            if (!allOf(host, "")) return std::nullopt;
            authority = colon == std::string_view::npos ? std::string_view() : authority.substr(colon);
        }
        parts.host = std::string(host);
        // After either branch the remainder is empty or starts with ":", so dropping one character
        // leaves the port. "h:" gives a port that is present but empty.
        if (!authority.empty()) {
            auto port = authority.substr(1);
            unsigned long value = 0;
            for (char c : port) {
                if (!isDigit(c)) return std::nullopt;
                value = value * 10 + static_cast<unsigned long>(c - '0');
                // Testing after each digit keeps value small enough never to overflow, however
                // long the port is. Leading zeros pass: "0080" is kept as written.
                if (value > 65535) return std::nullopt;
            }
            parts.port = std::string(port);
        }
        // Here the path is empty or starts with "/", since the authority ended at the first slash.
        if (!allOf(rest, ":@/")) return std::nullopt;
    } else {
        if (!allOf(rest, ":@/")) return std::nullopt;
        if (rest.substr(0, 2) == "//") return std::nullopt;
        // Without a scheme the first segment may not hold ":" (it would read as a scheme).
        if (!parts.scheme) {
            // "1a:b" has no scheme, as it starts with a digit, and is refused here; "./1a:b"
            // passes because its ":" comes after the first slash.
            auto firstSlash = rest.find('/');
            if (rest.substr(0, firstSlash).find(':') != std::string_view::npos) return std::nullopt;
        }
    }
    parts.path = std::string(rest);
    return parts;
}

std::string UriParts::text() const {
    std::string out;
    if (scheme) out += *scheme + ":";
    if (host) {
        out += "//";
        if (userInfo) out += *userInfo + "@";
        if (hostIsIpLiteral)
            out += "[" + *host + "]";
        else
            out += *host;
        if (port) out += ":" + *port;
    }
    out += path;
    if (query) out += "?" + *query;
    if (fragment) out += "#" + *fragment;
    return out;
}

}  // namespace velmor
