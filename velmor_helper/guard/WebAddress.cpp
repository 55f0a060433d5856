#include "velmor_helper/guard/WebAddress.h"

#include <array>
#include <unordered_set>

#include "velmor_helper/guard/GuardText.h"
#include "velmor_helper/guard/UriParts.h"

namespace velmor::WebAddress {

using namespace guardtext;

std::string canonicalHost(std::string_view host) {
    std::string h = lower(host);
    while (!h.empty() && h.back() == '.') h.pop_back();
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
            auto value = std::stoul(*parts->port);
            if ((value == 80 && scheme == "http") || (value == 443 && scheme == "https"))
                parts->port.reset();
            else
                parts->port = std::to_string(value);
        }
    }
    parts->fragment.reset();
    if (parts->path.empty()) parts->path = "/";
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
        pos = end > pos ? end : pos + 1;
    }
    return found;
}

namespace {

// Four decimal pieces of one to three digits below 256, without leading zeros: tools read
// "010" as octal, so such a text is not taken as a private address.
std::optional<std::array<int, 4>> ipv4(std::string_view h) {
    auto pieces = splitKeepingEmpty(h, '.');
    if (pieces.size() != 4) return std::nullopt;
    std::array<int, 4> out{};
    for (std::size_t i = 0; i < 4; ++i) {
        auto p = pieces[i];
        if (p.empty() || p.size() > 3) return std::nullopt;
        if (p.size() > 1 && p[0] == '0') return std::nullopt;
        int value = 0;
        for (char c : p) {
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + (c - '0');
        }
        if (value > 255) return std::nullopt;
        out[i] = value;
    }
    return out;
}

}  // namespace

bool isLocal(std::string_view hostText) {
    auto h = canonicalHost(hostText);
    if (h == "localhost" || h == "::1" || h == "0.0.0.0" || h == "host.docker.internal") return true;
    if (endsWith(h, ".localhost") || endsWith(h, ".local")) return true;
    auto v4 = ipv4(h);
    if (!v4) return false;
    auto [a, b, c, d] = *v4;
    (void)c;
    (void)d;
    // Link-local 169.254/16 is left out on purpose: it is where cloud machines serve their secrets.
    return a == 10 || a == 127 || (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168);
}

bool isPlainHost(std::string_view text) {
    auto h = canonicalHost(text);
    if (h.empty() || h.size() > 253) return false;
    if (contains(h, ":")) {
        for (char c : h)
            if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' ||
                  c == '.'))
                return false;
        return true;
    }
    for (auto label : splitKeepingEmpty(h, '.')) {
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
        for (char c : label)
            if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'))
                return false;
    }
    return true;
}

}  // namespace velmor::WebAddress
