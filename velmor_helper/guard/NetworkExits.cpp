/*
 * Works out which network hosts a request would reach and turns the first one not yet allowed into
 * a question. exitHosts collects Exit entries, each a host plus its full address when that could
 * be normalized; for a command, several passes add to one shared vector. A last loop replaces
 * hosts that cannot be named plainly and labels special ones. firstExit then walks the list in
 * order, skipping local, chosen and received entries, so the order of the entries decides which
 * host is asked about.
 */
#include <unordered_map>

#include "velmor_helper/guard/GuardRules.h"
#include "velmor_helper/guard/GuardTables.h"
#include "velmor_helper/guard/GuardText.h"
#include "velmor_helper/guard/UriParts.h"
#include "velmor_helper/guard/WebAddress.h"

namespace velmor::GuardRules {

using namespace guardtext;

namespace {

Exit unreadable() {
    return Exit{kUnreadableAddress, std::nullopt};
}

// Prefers the normalized form, since firstExit looks up the entry's address among the received
// ones. If that fails, the host comes from the raw text and the address is left out, so only a
// local or chosen host passes.
void addUrl(std::string_view a, std::vector<Exit>& out) {
    if (auto n = WebAddress::normalized(a)) {
        if (auto h = WebAddress::host(*n)) {
            out.push_back({*h, *n});
            return;
        }
    }
    if (auto h = WebAddress::host(a)) {
        out.push_back({*h, std::nullopt});
        return;
    }
    out.push_back(unreadable());
}

std::optional<std::string> parsedHost(std::string_view text) {
    auto parts = UriParts::parse(text);
    if (!parts || !parts->host || parts->host->empty() || parts->userInfo) return std::nullopt;
    return WebAddress::canonicalHost(*parts->host);
}

// Follows the steps of addUrl but through parsedHost, so user information in both forms of the
// address ends as an unreadable entry.
void addParsed(std::string_view a, std::vector<Exit>& out) {
    if (auto n = WebAddress::normalized(a)) {
        if (auto h = parsedHost(*n)) {
            out.push_back({*h, *n});
            return;
        }
    }
    if (auto h = parsedHost(a)) {
        out.push_back({*h, std::nullopt});
        return;
    }
    out.push_back(unreadable());
}

// A host written as a number in a form other than the dotted quad (2130706433, 0x7f000001,
// 017700000001, 127.1, 010.8.8.8): programs read it as an address the card could not name.
bool oddNumericHost(std::string_view host) {
    if (host.empty()) return false;
    auto parts = splitKeepingEmpty(host, '.');
    // A lone number up to 65535 is more likely a port read as a host (nc -l 8080): left as it was.
    bool odd = parts.size() != 4 && !(parts.size() == 1 && host.size() <= 5 &&
                                      host.find_first_not_of("0123456789") == std::string_view::npos &&
                                      std::stoul(std::string(host)) <= 65535);
    // odd is only a suspicion until the loop ends, as a part that is not a number returns false at
    // once. 2130706433 starts odd as one long part and stays so, 127.1 is odd for having two
    // parts, and localhost starts odd but leaves at its first letter.
    for (auto part : parts) {
        if (part.empty()) return false;
        const bool hex = part.size() > 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X');
        for (std::size_t i = hex ? 2 : 0; i < part.size(); ++i) {
            const char c = part[i];
            const bool digit = c >= '0' && c <= '9';
            const bool hexLetter = hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'));
            if (!digit && !hexLetter) return false;  // a name, not a number
        }
        if (hex || (part.size() > 1 && part[0] == '0' && parts.size() > 1)) odd = true;
        if (parts.size() > 1 && (part.size() > 3 || std::stoul(std::string(part)) > 255)) odd = true;
    }
    return odd;
}

// Whether an address found in the text runs on past a quote: "http://evil"".example.com" reaches
// evil.example.com, not the "evil" the scan stops at.
bool gluedOn(std::string_view text, std::size_t end) {
    if (end >= text.size() || (text[end] != '"' && text[end] != '\'' && text[end] != '\\')) return false;
    while (end < text.size() && (text[end] == '"' || text[end] == '\'' || text[end] == '\\')) ++end;
    if (end >= text.size()) return false;
    const char c = text[end];
    // The first byte after the run of quotes and backslashes decides. A dot or letter carries the
    // address on, while a space means it has ended. A dollar sign counts because a shell may
    // expand it into more of the host.
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
           c == '-' || c == ':' || c == '@' || c == '$' || static_cast<unsigned char>(c) >= 0x80;
}

// Whether some web address in the text runs on past a quote.
bool gluedAddress(std::string_view text) {
    // Quotes and backslashes must stay out of this set: the scan has to stop at them for gluedOn
    // to see them.
    auto urlChar = [](unsigned char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               std::string_view("!#$%&*+,-./:;=?@_~").find(static_cast<char>(c)) != std::string_view::npos;
    };
    // Searching at most 1048576 bytes bounds the work. Offsets found in lowered are used on text
    // itself, so lowering must keep every byte in its place.
    const std::string lowered = asciiLower(text.substr(0, 1048576));
    for (std::size_t at = lowered.find("://"); at != std::string::npos; at = lowered.find("://", at + 3)) {
        std::size_t end = at + 3;
        while (end < lowered.size() && urlChar(static_cast<unsigned char>(lowered[end]))) ++end;
        if (gluedOn(text, end)) return true;
    }
    return false;
}

// Whether some address in the text has a byte outside ASCII before its path: tools turn a
// fullwidth or ideographic full stop (U+FF0E, U+3002) into a dot, so evil, U+FF0E, example.com
// reaches evil.example.com while a scan that stops at the odd byte names "evil". No such host is
// named on a card.
bool nonAsciiHost(std::string_view text) {
    const auto cut = text.substr(0, 1048576);
    for (auto at = cut.find("://"); at != std::string_view::npos; at = cut.find("://", at + 3)) {
        // User information and port are scanned too, as neither @ nor a colon ends the loop. An
        // odd byte after the first slash is not reached.
        for (std::size_t i = at + 3; i < cut.size(); ++i) {
            const char c = cut[i];
            if (static_cast<unsigned char>(c) >= 0x80) return true;
            if (std::string_view("/?#\\\"' \t\r\n;|&<>()`").find(c) != std::string_view::npos) break;
        }
    }
    return false;
}

bool nonAsciiText(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return true;
    return false;
}

bool asciiLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

void schemePass(const Command& command, std::vector<Exit>& out) {
    for (const auto& word : command) {
        auto at = word.find("://");
        if (at == std::string::npos) continue;
        std::size_t start = at;
        while (start > 0 && (asciiLetter(word[start - 1]) || word[start - 1] == '+' ||
                             word[start - 1] == '.' || word[start - 1] == '-'))
            --start;
        auto scheme = asciiLower(std::string_view(word).substr(start, at - start));
        std::string_view address = std::string_view(word).substr(start);
        if (scheme == "file") continue;
        if (scheme == "http" || scheme == "https") {
            if (WebAddress::normalized(address))
                addUrl(address, out);
            else
                out.push_back(unreadable());
            continue;
        }
        if (auto h = WebAddress::host(address))
            out.push_back({*h, std::nullopt});
        else
            out.push_back(unreadable());
    }
}

void removeAll(std::string& text, std::string_view part) {
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part))
        text.erase(at, part.size());
}

void proxyPass(const Command& command, std::vector<Exit>& out) {
    static const std::initializer_list<std::string_view> options = {
        "--resolve", "--connect-to", "-x", "--proxy", "--preproxy", "--socks5", "--socks5-hostname"};
    for (std::size_t i = 0; i < command.size(); ++i) {
        const auto& word = command[i];
        auto lowered = asciiLower(word);
        auto eq = lowered.find('=');
        if (eq != std::string::npos && endsWith(std::string_view(lowered).substr(0, eq), "_proxy")) {
            std::string rest = word.substr(eq + 1);
            removeAll(rest, "socks5://");
            removeAll(rest, "http://");
            if (auto h = bareHost(rest)) out.push_back({*h, std::nullopt});
        }
        bool option = false;
        for (auto o : options) option = option || word == o;
        if (!option || i + 1 >= command.size()) continue;
        const auto& v = command[i + 1];
        auto pieces = splitDroppingEmpty(v, ':');
        std::string host;
        if (word == "--resolve" || word == "--connect-to") {
            host = pieces.size() >= 3 ? std::string(pieces[2]) : v;
        } else if (auto h = WebAddress::host(v)) {
            host = *h;
        } else {
            host = pieces.empty() ? v : std::string(pieces.front());
        }
        if (host.empty())
            out.push_back(unreadable());
        else
            out.push_back({lower(host), std::nullopt});
    }
}

VerbSkip networkSkip(std::string_view program) {
    static const std::unordered_map<std::string_view, VerbSkip> map = {
        {"ssh", VerbSkip::NetSsh},          {"mosh", VerbSkip::NetSsh},    {"nc", VerbSkip::NetNc},
        {"ncat", VerbSkip::NetNc},          {"socat", VerbSkip::NetSocat}, {"telnet", VerbSkip::NetTelnet},
        {"ftp", VerbSkip::NetFtp},          {"dig", VerbSkip::NetDig},     {"nslookup", VerbSkip::NetSocat},
        {"host", VerbSkip::NetDig},         {"ping", VerbSkip::NetPing},   {"ping6", VerbSkip::NetPing},
        {"traceroute", VerbSkip::NetTrace}, {"whois", VerbSkip::NetWhois}};
    auto it = map.find(program);
    return it == map.end() ? VerbSkip::Count : it->second;
}

bool webClient(std::string_view name) {
    for (auto c : {"curl", "wget", "http", "https", "xh", "xhs"})
        if (name == c) return true;
    return false;
}

// Tests each word as a possible program, not just the first, so ssh behind a wrapper such as sudo
// is found too.
void wordPass(const Command& command, std::vector<Exit>& out) {
    CommandIndex index(command);
    bool clientRead = false;
    for (std::size_t e = 0; e < command.size(); ++e) {
        const auto& word = command[e];
        if (GuardTables::isRemote(word)) {
            auto pieces = splitDroppingEmpty(word, ':');
            if (!pieces.empty()) {
                auto parts = splitDroppingEmpty(pieces.front(), '@');
                if (!parts.empty()) out.push_back({lower(parts.back()), std::nullopt});
            }
        }
        auto name = lastSlashPart(word);
        auto skip = networkSkip(name);
        if (skip != VerbSkip::Count) {
            // The values of the program's own options are not hosts: ssh -p 22 h reaches h.
            auto at = index.verbFrom(e + 1, skip);
            if (at != CommandIndex::npos) {
                auto parts = splitDroppingEmpty(command[at], '@');
                std::string host = parts.empty() ? command[at] : std::string(parts.back());
                out.push_back({lower(host), std::nullopt});
            }
        }
        // A later web-client word reads a tail of what the first one read; once is enough.
        if (webClient(name) && !clientRead) {
            clientRead = true;
            for (std::size_t k = e + 1; k < command.size(); ++k) {
                const auto& w = command[k];
                // Steps over the option and its value together, so the value is not read as a
                // host.
                if (takesValue().count(w)) {
                    ++k;
                    continue;
                }
                // A proxy glued to its option, as in -xproxy.example.com:8080. The form with a
                // space is left to proxyPass.
                if (startsWith(w, "-x") && w.size() >= 3 && !startsWith(w, "--")) {
                    auto text = std::string_view(w).substr(2);
                    if (auto h = parsedHost(text)) {
                        out.push_back({*h, std::nullopt});
                    } else {
                        auto pieces = splitDroppingEmpty(text, ':');
                        out.push_back({lower(pieces.empty() ? text : pieces.front()), std::nullopt});
                    }
                    continue;
                }
                auto lowered = asciiLower(std::string_view(w).substr(0, 6));
                if (startsWith(lowered, "http:") || startsWith(lowered, "https:") || startsWith(w, "-"))
                    continue;
                if (auto h = bareHost(w)) out.push_back({*h, std::nullopt});
            }
        }
    }
}

}  // namespace

// example.com:8080/path is cut at the first slash and then at the first colon, giving example.com.
// A name without a dot, such as localhost, is refused, since a plain argument would look just the
// same.
std::optional<std::string> bareHost(std::string_view word) {
    if (word.empty()) return std::nullopt;
    char first = word[0];
    if (first == '-' || first == '/' || first == '.' || first == '~' || first == '@') return std::nullopt;
    if (contains(word, "://")) return std::nullopt;
    auto slashPieces = splitDroppingEmpty(word, '/');
    std::string_view part = slashPieces.empty() ? std::string_view() : slashPieces.front();
    auto colonPieces = splitDroppingEmpty(part, ':');
    std::string_view host = colonPieces.empty() ? std::string_view() : colonPieces.front();
    if (!contains(host, ".")) return std::nullopt;
    int32_t last = 0;
    // last ends as the final character, so a host ending in a dot or hyphen can be refused. host
    // holds at least one dot by now, so it is not empty.
    bool ok = everyScalar(host, [&](int32_t c) {
        last = c;
        return isAlphanumeric(c) || c == '.' || c == '-';
    });
    if (!ok || !isAlphanumeric(last)) return std::nullopt;
    return lower(host);
}

std::vector<Exit> exitHosts(const GuardRequest& request, const CommandList& commandWords) {
    return exitHosts(request, commandWords, nullptr);
}

// Each kind keeps its hosts elsewhere: a fetch in urls, other tools in urls and free-form args, a
// command in its text and words. Kinds not listed give an empty list, hence no question.
std::vector<Exit> exitHosts(const GuardRequest& request, const CommandList& commandWords,
                            const CommandList* rawShellWords) {
    using Kind = GuardRequest::Kind;
    std::vector<Exit> out;
    switch (request.kind) {
        case Kind::WebFetch:
            for (const auto& url : request.urls) {
                if (auto n = WebAddress::normalized(url)) {
                    if (auto h = parsedHost(*n)) {
                        out.push_back({*h, *n});
                        continue;
                    }
                }
                if (auto h = WebAddress::host(url))
                    out.push_back({*h, std::nullopt});
                else
                    out.push_back(unreadable());
            }
            if (request.urls.empty()) out.push_back(unreadable());
            // Goes to the front so that firstExit meets the unreadable entry before a host scanned
            // from the same text.
            for (const auto& url : request.urls)
                if (nonAsciiHost(url)) out.insert(out.begin(), unreadable());
            break;
        case Kind::OtherServer:
        case Kind::Other:
            for (const auto& arg : request.args)
                for (const auto& address : WebAddress::all(arg)) addParsed(address, out);
            for (const auto& url : request.urls) addUrl(url, out);
            for (const auto* list : {&request.args, &request.urls})
                for (const auto& text : *list)
                    if (nonAsciiHost(text)) out.insert(out.begin(), unreadable());
            break;
        case Kind::Command: {
            const bool glued = request.command && gluedAddress(*request.command);
            if (request.command)
                for (const auto& address : WebAddress::all(*request.command)) addParsed(address, out);
            // The caller's shell words of the same text, when it has them, are not split again.
            CommandList ownSplit;
            if (!rawShellWords && request.command) ownSplit = shellWords(*request.command);
            const CommandList& shell = rawShellWords ? *rawShellWords : ownSplit;
            // Both splits are read, so one host can be entered twice. That is harmless, as
            // firstExit returns at the first entry it cannot skip.
            for (const auto* list : {&commandWords, &shell})
                for (const auto& command : *list) {
                    schemePass(command, out);
                    proxyPass(command, out);
                }
            for (const auto& command : commandWords) wordPass(command, out);
            // The splits read such an address in pieces: the card may name none of them.
            if (glued || (request.command && nonAsciiHost(*request.command)))
                out.insert(out.begin(), unreadable());
            break;
        }
        default:
            break;
    }
    // Runs after the passes, so hosts from every source meet the same tests. Replacing the whole
    // entry also drops its address, so a received address cannot clear a host that was written
    // oddly.
    for (auto& exit : out) {
        if (oddNumericHost(exit.host) || nonAsciiText(exit.host)) {
            exit = unreadable();
            continue;
        }
        // An address is judged by what it reaches: the card names the special ones for what they are.
        switch (WebAddress::addressKind(exit.host)) {
            // From here on the host is this longer text. firstExit compares that text with the
            // chosen list, so a chosen entry holding just the bare address does not match. The
            // address field is left unchanged.
            case WebAddress::AddressKind::LinkLocal:
                exit.host = "a link-local address (" + exit.host + ")";
                break;
            case WebAddress::AddressKind::Metadata:
                exit.host = "the cloud machine's metadata address (" + exit.host + ")";
                break;
            case WebAddress::AddressKind::Unjudged:
                exit = unreadable();
                break;
            default:
                break;
        }
    }
    return out;
}

namespace {

// Trailing dots go before the brackets are looked at, so [::1]. and [::1] both become ::1, and
// Example.COM. becomes example.com.
std::string comparable(std::string_view host) {
    auto h = lower(host);
    while (!h.empty() && h.back() == '.') h.pop_back();
    if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
    return h;
}

// The dot put before base keeps the match on whole labels: *.example.com covers example.com and
// a.example.com but not badexample.com. base cannot be empty, because comparable has already cut a
// lone *. down to *.
bool chosenCovers(const std::vector<std::string>& chosen, std::string_view host) {
    auto h = comparable(host);
    for (const auto& entry : chosen) {
        auto e = comparable(entry);
        if (startsWith(e, "*.")) {
            auto base = e.substr(2);
            if (h == base || endsWith(h, "." + base)) return true;
        } else if (h == e) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::optional<GuardAsk> firstExit(const GuardRequest& request, const CommandList& commandWords,
                                  const GuardContext& context) {
    return firstExit(request, commandWords, nullptr, context);
}

// Returns nothing when the list is empty or every exit is skipped. Otherwise the question names
// one host, the first left over.
std::optional<GuardAsk> firstExit(const GuardRequest& request, const CommandList& commandWords,
                                  const CommandList* rawShellWords, const GuardContext& context) {
    for (const auto& exit : exitHosts(request, commandWords, rawShellWords)) {
        if (WebAddress::isLocal(exit.host)) continue;
        if (chosenCovers(context.chosen, exit.host)) continue;
        // Compares the full normalized address, so a received page does not clear other pages on
        // its host. Entries without an address go on to the question.
        if (exit.address && context.received.count(*exit.address)) continue;
        return GuardAsk::exit(exit.host);
    }
    return std::nullopt;
}

}  // namespace velmor::GuardRules
