/*
 * Brings hosts and web addresses to one spelling that can be compared, and sorts address literals
 * by what they reach. canonicalHost is the common base: normalized and host apply it to what
 * UriParts::parse accepted, the host tests apply it to the text they are given. all scans a text
 * for candidates and keeps those that normalized accepts. addressKind tries IPv4 first and then
 * IPv6, whose judgement goes back to the IPv4 one for addresses that carry such an address;
 * isLocal and isPlainHost build on its answer.
 */
#include "velmor_helper/guard/WebAddress.h"

#include <arpa/inet.h>

#include <array>
#include <cstdint>
#include <unordered_set>

#include "velmor_helper/guard/GuardText.h"
#include "velmor_helper/guard/UriParts.h"

namespace velmor::WebAddress {

using namespace guardtext;

std::string canonicalHost(std::string_view host) {
    std::string h = lower(host);
    while (!h.empty() && h.back() == '.') h.pop_back();
    // The dots went first, so "[::1]." also loses its brackets and becomes "::1".
    if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
    return h;
}

std::optional<std::string> normalized(std::string_view address) {
    auto parts = UriParts::parse(address);
    if (!parts || !parts->scheme) return std::nullopt;
    auto scheme = asciiLower(*parts->scheme);
    if (scheme != "http" && scheme != "https") return std::nullopt;
    if (!parts->host || parts->host->empty()) return std::nullopt;
    // Any user information, even an empty one, is refused: the guard cannot tell who it speaks as.
    if (parts->userInfo) return std::nullopt;
    parts->scheme = scheme;
    parts->host = canonicalHost(*parts->host);
    if (parts->host->empty()) return std::nullopt;
    if (parts->port) {
        if (parts->port->empty())
            parts->port.reset();
        else {
            // stoul cannot throw here: the parser let through digits up to 65535 and the empty
            // port is handled above. Going through the number also drops leading zeros, so "0080"
            // counts as 80.
            auto value = std::stoul(*parts->port);
            if ((value == 80 && scheme == "http") || (value == 443 && scheme == "https"))
                parts->port.reset();
            else
                parts->port = std::to_string(value);
        }
    }
    // A fragment is not sent to the server, so addresses that differ in it alone name the same
    // destination.
    parts->fragment.reset();
    if (parts->path.empty())
        parts->path.push_back('/');  // not = "/": g++ 12 reports a false -Wrestrict at -O2
    return parts->text();
}

std::optional<std::string> host(std::string_view address) {
    auto parts = UriParts::parse(address);
    if (!parts || !parts->host || parts->host->empty() || parts->userInfo) return std::nullopt;
    auto h = canonicalHost(*parts->host);
    if (h.empty()) return std::nullopt;
    return h;
}

std::vector<std::string> all(std::string_view text) {
    std::vector<std::string> found;
    auto bytes = text.substr(0, 1048576);
    if (bytes.size() < 7) return found;
    std::unordered_set<std::string> seen;
    auto lowerByte = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    auto allowed = [](unsigned char c) {
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
        switch (c) {
            case '!':
            case '#':
            case '$':
            case '%':
            case '&':
            case '*':
            case '+':
            case ',':
            case '-':
            case '.':
            case '/':
            case ':':
            case ';':
            case '=':
            case '?':
            case '@':
            case '_':
            case '~':
                return true;
            default:
                return false;
        }
    };
    std::size_t pos = 0;
    while (pos + 7 <= bytes.size()) {
        if (!(lowerByte(bytes[pos]) == 'h' && lowerByte(bytes[pos + 1]) == 't' &&
              lowerByte(bytes[pos + 2]) == 't' && lowerByte(bytes[pos + 3]) == 'p')) {
            ++pos;
            continue;
        }
        std::size_t after = pos + 4;
        if (after < bytes.size() && lowerByte(bytes[after]) == 's') ++after;
        // The loop condition leaves at least two bytes from after onward, so substr cannot throw;
        // near the end it gives a shorter piece that does not match.
        if (bytes.substr(after, 3) != "://") {
            ++pos;
            continue;
        }
        std::size_t start = after + 3;
        std::size_t end = start;
        while (end < bytes.size() && allowed(static_cast<unsigned char>(bytes[end]))) ++end;
        std::size_t cut = end;
        while (cut > start) {
            char c = bytes[cut - 1];
            if (c == '!' || c == ',' || c == '.' || c == ':' || c == ';' || c == '?')
                --cut;
            else
                break;
        }
        if (auto address = normalized(bytes.substr(pos, cut - pos)); address && seen.insert(*address).second)
            found.push_back(*address);
        // The scan resumes behind the whole run, cut punctuation included, so no byte of it is
        // examined as a new start.
        pos = end > pos ? end : pos + 1;
    }
    return found;
}

namespace {

// Four decimal pieces without leading zeros, as inet_pton reads them: tools read "010" as octal,
// so such a text is not taken as an address here.
std::optional<std::array<std::uint8_t, 4>> ipv4(const std::string& h) {
    std::array<std::uint8_t, 4> out{};
    if (::inet_pton(AF_INET, h.c_str(), out.data()) != 1) return std::nullopt;
    return out;
}

AddressKind kindOf(const std::array<std::uint8_t, 4>& v4) {
    auto [a, b, c, d] = v4;
    if ((a == 0 && b == 0 && c == 0 && d == 0) || a == 127) return AddressKind::ThisComputer;
    if ((a == 169 && b == 254 && c == 169 && d == 254) || (a == 100 && b == 100 && c == 100 && d == 200))
        return AddressKind::Metadata;
    if (a == 169 && b == 254) return AddressKind::LinkLocal;
    if (a == 10 || (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168))
        return AddressKind::PrivateNetwork;
    return AddressKind::Public;
}

// Only hex digits, ":" and "." (and a zone after "%"): what is written as an IPv6 literal.
bool writtenAsIpv6(std::string_view h) {
    // Without a colon a name made of hex letters, such as "cafe", would pass the loop below.
    if (!contains(h, ":")) return false;
    auto address = h.substr(0, h.find('%'));
    for (char c : address)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == ':' || c == '.')) return false;
    return true;
}

AddressKind kindOf(const std::array<std::uint8_t, 16>& v6) {
    auto zeroUpTo = [&](std::size_t n) {
        for (std::size_t i = 0; i < n; ++i)
            if (v6[i] != 0) return false;
        return true;
    };
    const std::array<std::uint8_t, 4> tail{v6[12], v6[13], v6[14], v6[15]};
    if (zeroUpTo(15) && (v6[15] == 0 || v6[15] == 1)) return AddressKind::ThisComputer;
    // IPv4-mapped (::ffff:a.b.c.d), -translated (::ffff:0:a.b.c.d) and -compatible (::a.b.c.d)
    // forms reach the IPv4 address; a public one is left unjudged, as its grant would not match.
    const bool mapped = zeroUpTo(10) && v6[10] == 0xff && v6[11] == 0xff;
    const bool translated = zeroUpTo(8) && v6[8] == 0xff && v6[9] == 0xff && v6[10] == 0 && v6[11] == 0;
    if (mapped || translated || zeroUpTo(12)) {
        auto kind = kindOf(tail);
        return kind == AddressKind::Public ? AddressKind::Unjudged : kind;
    }
    // The mask compares the top two bits of the second byte, which covers fe80 to febf.
    if (v6[0] == 0xfe && (v6[1] & 0xc0) == 0x80) return AddressKind::LinkLocal;
    // fd00:ec2::254, the IPv6 form of a cloud machine's credentials service.
    static const std::array<std::uint8_t, 16> cloud{0xfd, 0, 0x0e, 0xc2, 0, 0, 0,    0,
                                                    0,    0, 0,    0,    0, 0, 0x02, 0x54};
    if (v6 == cloud) return AddressKind::Metadata;
    // Takes first bytes 0x20 to 0x3f, the 2000::/3 block; the rest, such as fc00::1, falls through
    // to Unjudged.
    if ((v6[0] & 0xe0) == 0x20) return AddressKind::Public;
    return AddressKind::Unjudged;
}

}  // namespace

AddressKind addressKind(std::string_view hostText) {
    auto h = canonicalHost(hostText);
    if (auto v4 = ipv4(h)) return kindOf(*v4);
    if (!writtenAsIpv6(h)) return AddressKind::Name;
    std::array<std::uint8_t, 16> v6{};
    // A zone is turned away before the parser sees it. The text looks like IPv6, so a refusal
    // gives Unjudged and not Name, which isPlainHost would go on to consider as a host name.
    if (contains(h, "%") || ::inet_pton(AF_INET6, h.c_str(), v6.data()) != 1) return AddressKind::Unjudged;
    return kindOf(v6);
}

bool isLocal(std::string_view hostText) {
    auto h = canonicalHost(hostText);
    if (h == "localhost" || h == "host.docker.internal") return true;
    // The leading dot keeps whole labels: "printer.local" matches, "mylocal" does not.
    if (endsWith(h, ".localhost") || endsWith(h, ".local")) return true;
    // Link-local 169.254/16 is left out on purpose: it is where cloud machines serve their secrets.
    auto kind = addressKind(h);
    return kind == AddressKind::ThisComputer || kind == AddressKind::PrivateNetwork;
}

bool isPlainHost(std::string_view text) {
    auto h = canonicalHost(text);
    // 253 characters for a name and 63 for a label, tested below, are the DNS limits.
    if (h.empty() || h.size() > 253) return false;
    // An address literal is shown and kept only when it is an ordinary address elsewhere.
    if (auto kind = addressKind(h); kind != AddressKind::Name) return kind == AddressKind::Public;
    if (contains(h, ":")) return false;
    // Empty pieces are kept so that "a..b" shows its empty label and is refused.
    for (auto label : splitKeepingEmpty(h, '.')) {
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
        for (char c : label)
            if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'))
                return false;
    }
    return true;
}

}  // namespace velmor::WebAddress
