#pragma once
// The one form in which the guard compares network destinations: canonical hosts, normal web
// addresses, the host of an address, the addresses in a text, and whether a host is this
// machine or a private network. Pure text functions: no name lookup, no network.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::WebAddress {

// Lower case, trailing dots dropped, one pair of enclosing brackets removed.
std::string canonicalHost(std::string_view host);
// http or https with a host and no user part; default port and fragment dropped, "/" for an
// empty path.
std::optional<std::string> normalized(std::string_view address);
// The canonical host of any address with a host and no user part.
std::optional<std::string> host(std::string_view address);
// Every http(s) address in the first MiB of a text, normalized, in order of first appearance.
std::vector<std::string> all(std::string_view text);

// What an address literal reaches, judged by the address the system's parser reads, not by how it
// is spelt: [::], 0:0:0:0:0:0:0:1 and ::ffff:7f00:1 are all this computer.
enum class AddressKind {
    Name,            // no address literal: a host name (or a text no parser reads as one)
    ThisComputer,    // unspecified, loopback, and their IPv4-mapped and -compatible forms
    PrivateNetwork,  // 10/8, 172.16/12, 192.168/16, also in IPv4-mapped and -compatible form
    LinkLocal,       // 169.254/16, fe80::/10
    Metadata,        // where cloud machines serve their credentials, in any form
    Public,          // any other dotted quad; a global IPv6 address
    Unjudged,        // any other IPv6 literal, one with a zone, or one the parser refuses
};
AddressKind addressKind(std::string_view host);
// This machine or a private network: host names such as localhost and printer.local, and address
// literals of the kinds ThisComputer and PrivateNetwork.
bool isLocal(std::string_view host);
// A host name fit to show on a card and keep as a grant; an IPv6 literal only when it is Public.
bool isPlainHost(std::string_view text);

}  // namespace velmor::WebAddress
